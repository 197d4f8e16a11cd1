// What the interfaces/infrastructure/vector_store.hpp example leaves to the reader.
#pragma once

#include "korvel/interfaces/infrastructure/vector_store.hpp"
#include "korvel/interfaces/models.hpp"

extern korvel::interfaces::infrastructure::VectorStore& store;
using korvel::interfaces::Vector;
