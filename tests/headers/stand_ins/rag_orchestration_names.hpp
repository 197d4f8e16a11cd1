// Names the RAG orchestration headers' examples leave to the reader: a retrieval to cache, a
// policy digest and a question-answering step that may fail.
#pragma once

#include <string>

#include <korvel/async/task.hpp>
#include <korvel/foundation/cache/memory.hpp>
#include <korvel/rag/candidates.hpp>

inline korvel::async::Task<korvel::rag::CandidatesByProvider> retrieve_all(std::string) {
  co_return korvel::rag::CandidatesByProvider{};
}
inline korvel::async::Task<void> answer_question() { co_return; }
inline std::string digest;
