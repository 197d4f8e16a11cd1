// What the config/validators.hpp example leaves to the reader (`config` is also a korvel
// namespace, `log` a function of <cmath>).
#pragma once

#include "korvel/config/base.hpp"
#include "korvel/logging/base.hpp"

namespace example {
inline korvel::config::Config config;
inline korvel::logging::Logger log("deployment");
}  // namespace example
