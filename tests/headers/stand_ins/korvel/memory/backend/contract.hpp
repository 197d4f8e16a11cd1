// What the memory/backend/contract.hpp example leaves to the reader.
#pragma once

#include "../../../memory_names.hpp"
#include "korvel/memory/backend/in_memory.hpp"
