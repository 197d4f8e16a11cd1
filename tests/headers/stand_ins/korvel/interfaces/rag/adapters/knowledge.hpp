// What the interfaces/rag/adapters/knowledge.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
