// What the memory/backend/qdrant/qdrant_error.hpp example leaves to the reader.
#pragma once

#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "korvel/memory/record.hpp"

extern korvel::memory::backend::QdrantBackend store;
extern const korvel::memory::MemoryRecord record;
void retry_later();
