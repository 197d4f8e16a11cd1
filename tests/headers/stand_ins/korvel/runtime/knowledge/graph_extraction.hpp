// What the runtime/knowledge/graph_extraction.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/graph_extraction.hpp>
#include "../../../knowledge_names.hpp"

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::vector<korvel::runtime::knowledge::contracts::KnowledgeChunk> chunks;
inline korvel::runtime::knowledge::InMemoryGraphStore graph;
