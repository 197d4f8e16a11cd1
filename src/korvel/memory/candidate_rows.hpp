// Light candidates over the rows a backend keeps, scored where they lie.
//
// A batch holds one scoring view per row, whose texts point into rows the batch keeps alive, and
// builds (or shares) the full record of a row only when asked: relevance scoring runs over every
// row while records are taken only for the results that survive. Each view carries the row it
// reads as its `source`, so a scorer knows a row it saw before by that pointer. Views stay valid
// while the batch lives.
//
//   auto rows = co_await backend->query_candidate_rows({.tenant = "acme"});
//   for (const Scorable& view : rows->views()) score(view);
//   SharedRecord best = rows->record(0);  // the full record of the first row
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "korvel/memory/candidate.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/scoring.hpp"

namespace korvel::memory {

class CandidateRows {
 public:
  virtual ~CandidateRows() = default;

  // One view per row, in the backend's order.
  virtual std::span<const Scorable> views() const noexcept = 0;
  // The full record of row `i` (below `views().size()`); a failure to build it reaches the caller.
  virtual SharedRecord record(std::size_t i) const = 0;
};

// A batch over records already shared: each view carries its record, which `record` hands out.
class SharedRecordRows final : public CandidateRows {
 public:
  SharedRecordRows() = default;
  explicit SharedRecordRows(std::vector<SharedRecord> records);

  void reserve(std::size_t rows) { views_.reserve(rows); }
  // Takes `record` (not null) as the next row.
  void add(SharedRecord record);

  std::span<const Scorable> views() const noexcept override { return views_; }
  SharedRecord record(std::size_t i) const override;

 private:
  std::vector<Scorable> views_;
};

// A batch over scoring candidates: the views read the candidates, and each `record` call runs the
// candidate's `hydrate` again.
class ScoringCandidateRows final : public CandidateRows {
 public:
  explicit ScoringCandidateRows(std::vector<ScoringCandidate> candidates);

  std::span<const Scorable> views() const noexcept override { return views_; }
  SharedRecord record(std::size_t i) const override;

 private:
  std::vector<ScoringCandidate> candidates_;
  std::vector<Scorable> views_;
};

}  // namespace korvel::memory
