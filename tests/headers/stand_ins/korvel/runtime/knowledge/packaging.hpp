// What the runtime/knowledge/packaging.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"

inline std::vector<korvel::runtime::knowledge::contracts::KnowledgeChunk> chunks;
