// What the runtime/knowledge/multi_query.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/multi_query.hpp>
#include "../../../knowledge_names.hpp"

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::knowledge::QueryEmbedder> embedder;
inline std::vector<double> query_vector;
