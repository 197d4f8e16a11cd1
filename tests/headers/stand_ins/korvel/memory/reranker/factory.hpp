// What the memory/reranker/factory.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
#include "korvel/memory/reranker/embedding.hpp"

inline std::shared_ptr<korvel::embedding::EmbeddingProvider> e;
