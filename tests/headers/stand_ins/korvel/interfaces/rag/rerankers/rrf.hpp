// What the interfaces/rag/rerankers/rrf.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
