// What the memory/gc.hpp example leaves to the reader.
#pragma once

#include "../../memory_names.hpp"

void log_gc(const korvel::Value& data);
