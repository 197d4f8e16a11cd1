// What the runtime/knowledge/context/context.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/runtime/knowledge/context/session.hpp>

#include "../../../../knowledge_names.hpp"

inline korvel::runtime::knowledge::contracts::KnowledgeRetrievalResult retrieval_result;
inline std::shared_ptr<korvel::runtime::knowledge::context::KnowledgeSession> session;
