// What the logging/logging_config.hpp example leaves to the reader.
#pragma once

#include "korvel/logging/setup.hpp"
