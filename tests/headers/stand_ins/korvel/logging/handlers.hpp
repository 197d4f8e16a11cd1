// What the logging/handlers.hpp example leaves to the reader.
#pragma once

#include "korvel/logging/named_logger.hpp"
