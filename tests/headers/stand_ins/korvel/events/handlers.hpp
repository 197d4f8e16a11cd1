// What the events/handlers.hpp example leaves to the reader.
#pragma once

#include "korvel/events/emitter.hpp"

extern korvel::events::EventEmitter bus;
