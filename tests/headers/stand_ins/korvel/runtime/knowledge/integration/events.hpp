// What the runtime/knowledge/integration/events.hpp example leaves to the reader.
#pragma once

#include <korvel/events/emitter.hpp>

inline korvel::events::EventEmitter bus;
