// What the runtime/knowledge/runtime/runtime.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/embedding/base.hpp>

inline std::shared_ptr<korvel::embedding::EmbeddingProvider> embedder;
