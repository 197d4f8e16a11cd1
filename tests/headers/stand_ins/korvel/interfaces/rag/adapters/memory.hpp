// What the interfaces/rag/adapters/memory.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
