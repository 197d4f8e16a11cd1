// What the core/container/memory_builders.hpp example leaves to the reader.
#pragma once

#include "korvel/memory/backend/in_memory.hpp"
