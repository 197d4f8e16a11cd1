// The light view of one stored memory that a backend hands to relevance scoring.
//
// A candidate carries the five values scorers read and a builder for the full record, so that
// scoring can run over many rows while full records (embedding, metadata) are built only for the
// results that survive. The candidate never calls `hydrate` itself and caches nothing: every call
// runs the stored function again.
//
//   ScoringCandidate c{.id = "m1", .content = "likes tea", .type = MemoryType::PREFERENCE,
//                      .created_at = created, .importance_score = 0.7,
//                      .hydrate = [row] { return decode(row); }};
//   c.memory_type();   // MemoryType::PREFERENCE
//   c.repr();          // "ScoringCandidate(id='m1')"
//   MemoryRecord full = c.hydrate();
#pragma once

#include <functional>
#include <string>

#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

struct ScoringCandidate {
  std::string id{};
  std::string content{};
  MemoryType type = MemoryType::FACT;
  host::Timestamp created_at{};
  double importance_score = 0.0;
  // Builds the full record of the same memory; failures reach its caller.
  std::function<MemoryRecord()> hydrate{};

  // The current `type`, under the name scorers read on records too.
  MemoryType memory_type() const noexcept { return type; }

  // "ScoringCandidate(id='<id>')": the identifier only.
  std::string repr() const { return "ScoringCandidate(id=" + host::repr_string(id) + ")"; }
};

}  // namespace korvel::memory
