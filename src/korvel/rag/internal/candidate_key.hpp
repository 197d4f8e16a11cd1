// The identity under which the RAG steps merge duplicate candidates.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::rag::internal {

// A candidate's document id when it has a non-empty one, else the record itself: distinct
// records without a document id never share a key, and one record always gives the same key. A
// document id never equals a record. Views into the candidate: valid while the candidate lives.
struct CandidateKey {
  std::string_view document_id;
  const interfaces::rag::RetrievalCandidate* record = nullptr;  // set only without a document id

  explicit CandidateKey(const interfaces::rag::RetrievalCandidate& candidate) {
    if (candidate.document_id && !candidate.document_id->empty()) {
      document_id = *candidate.document_id;
    } else {
      record = &candidate;
    }
  }

  bool operator==(const CandidateKey&) const = default;
};

struct CandidateKeyHash {
  std::size_t operator()(const CandidateKey& key) const noexcept {
    return key.record ? std::hash<const void*>{}(key.record)
                      : std::hash<std::string_view>{}(key.document_id);
  }
};

}  // namespace korvel::rag::internal
