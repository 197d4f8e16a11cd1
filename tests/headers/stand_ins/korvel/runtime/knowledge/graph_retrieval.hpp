// What the runtime/knowledge/graph_retrieval.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/graph_retrieval.hpp>
#include "../../../knowledge_names.hpp"

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::knowledge::GraphStore> graph_store;
inline korvel::runtime::knowledge::ChunkLookup chunk_lookup;
inline std::vector<double> query_vector;
