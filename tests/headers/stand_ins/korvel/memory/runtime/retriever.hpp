// What the memory/runtime/retriever.hpp example leaves to the reader: an embedder and the
// repository the strategies read.
#pragma once

#include <memory>

#include "korvel/embedding/base.hpp"
#include "korvel/memory/strategy/base.hpp"
#include "korvel/memory/strategy/semantic.hpp"

inline std::shared_ptr<korvel::embedding::EmbeddingProvider> embedder;
extern korvel::memory::strategy::RetrievalRepository& repository;
