// What the runtime/knowledge/retrieval.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/storage_impl.hpp>
#include "../../../knowledge_names.hpp"

// `embedding` is also a korvel namespace: the example's own name hides it.
namespace example {
inline std::vector<double> embedding;
}  // namespace example
