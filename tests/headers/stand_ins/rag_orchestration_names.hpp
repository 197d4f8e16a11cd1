// Names the RAG orchestration headers' examples leave to the reader: a retrieval to cache, a
// policy digest, a question-answering step that may fail, and the collaborators a host built.
#pragma once

#include <memory>
#include <string>

#include <korvel/async/task.hpp>
#include <korvel/foundation/cache/memory.hpp>
#include <korvel/interfaces/rag/registry.hpp>
#include <korvel/rag/candidates.hpp>
#include <korvel/rag/relevance.hpp>
#include <korvel/rag/rewrite.hpp>
#include <korvel/runtime/planning/rag_runtime.hpp>

inline korvel::async::Task<korvel::rag::CandidatesByProvider> retrieve_all(std::string) {
  co_return korvel::rag::CandidatesByProvider{};
}
inline korvel::async::Task<void> answer_question() { co_return; }
inline std::string digest;

inline std::shared_ptr<korvel::runtime::planning::RAGPlanningRuntime> planning_runtime;
inline std::shared_ptr<korvel::runtime::planning::query::QueryPlanner> query_planner;
inline std::shared_ptr<korvel::interfaces::rag::RetrievalRegistry> registry;
inline std::shared_ptr<korvel::rag::RelevanceGrader> grader;
inline std::shared_ptr<korvel::rag::QueryRewriter> rewriter;
