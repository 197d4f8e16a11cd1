// What the interfaces/infrastructure/queue.hpp example leaves to the reader.
#pragma once

#include "korvel/interfaces/infrastructure/queue.hpp"

extern korvel::interfaces::infrastructure::QueueProvider& queue;
