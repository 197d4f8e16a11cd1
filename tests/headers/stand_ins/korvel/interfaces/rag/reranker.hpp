// What the interfaces/rag/reranker.hpp example leaves to the reader.
#pragma once

#include "../../../rag_names.hpp"
