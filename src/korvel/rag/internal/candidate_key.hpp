// The identity under which the RAG steps merge duplicate candidates, and the index of the keys
// met so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvel/host/hash_tables.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::rag::internal {

// A candidate's document id when it has a non-empty one, else the record itself: distinct
// records without a document id never share a key, and one record always gives the same key. A
// document id never equals a record. The key holds only the record (valid while it lives), so
// an index of keys stays small.
struct CandidateKey {
  const interfaces::rag::RetrievalCandidate* candidate = nullptr;

  explicit CandidateKey(const interfaces::rag::RetrievalCandidate& record) : candidate(&record) {}

  // The document id, or nothing when the record is its own key.
  std::optional<std::string_view> document_id() const noexcept {
    if (candidate->document_id && !candidate->document_id->empty()) {
      return std::string_view(*candidate->document_id);
    }
    return std::nullopt;
  }

  friend bool operator==(const CandidateKey& a, const CandidateKey& b) noexcept {
    if (a.candidate == b.candidate) return true;
    const auto x = a.document_id();
    const auto y = b.document_id();
    return x && y && *x == *y;
  }
};

struct CandidateKeyHash {
  std::size_t operator()(const CandidateKey& key) const {
    const auto document_id = key.document_id();
    return document_id ? host::TextHash{}(*document_id)
                       : host::KeyHash<const void*>{}(key.candidate);
  }
};

// Key → the slot of its first occurrence. Open addressing that keeps a few bits of each key's hash
// beside it, so a lookup compares ids mostly on a hash match; no allocation per key once reserved.
using KeySlots = host::FlatHashMap<CandidateKey, std::uint32_t, CandidateKeyHash>;

}  // namespace korvel::rag::internal
