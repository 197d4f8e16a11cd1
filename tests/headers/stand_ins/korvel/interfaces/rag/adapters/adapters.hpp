// What the interfaces/rag/adapters/adapters.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
