// What the runtime/knowledge/fallback.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"

inline std::shared_ptr<korvel::runtime::knowledge::KnowledgeRetriever> keyword;
