// What the logging/fields.hpp example leaves to the reader.
#pragma once

#include "korvel/events/base.hpp"
#include "korvel/logging/base.hpp"

inline korvel::logging::Logger logger("retriever");
inline korvel::events::Event event;
