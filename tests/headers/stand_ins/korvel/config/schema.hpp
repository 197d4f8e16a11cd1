// What the config/schema.hpp example leaves to the reader (its name is also a korvel namespace).
#pragma once

#include "korvel/config/base.hpp"

namespace example {
inline korvel::config::Config config;
}
