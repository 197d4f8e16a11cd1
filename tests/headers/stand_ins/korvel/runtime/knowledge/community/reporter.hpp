// What the runtime/knowledge/community/reporter.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/community/reporter.hpp>

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::knowledge::GraphStore> graph_store;
inline korvel::runtime::knowledge::ChunkLookup chunk_lookup;
