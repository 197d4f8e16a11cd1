// What the memory/graph.hpp example leaves to the reader: where the graph reads records from.
#pragma once

#include "korvel/memory/graph.hpp"

inline korvel::memory::RecordSource source;
