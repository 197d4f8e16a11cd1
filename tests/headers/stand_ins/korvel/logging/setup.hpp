// What the logging/setup.hpp example leaves to the reader (`config` is also a korvel namespace).
#pragma once

#include "korvel/config/base.hpp"

namespace example {
inline korvel::config::Config config;
}
