// What the runtime/knowledge/parent_document.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/parent_document.hpp>
#include "../../../knowledge_names.hpp"

inline std::vector<korvel::runtime::knowledge::contracts::KnowledgeChunk> parents;
inline korvel::runtime::knowledge::ParentFetcher fetch_parent;
