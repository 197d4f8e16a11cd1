#include "korvel/memory/candidate_rows.hpp"

#include <utility>

namespace korvel::memory {

SharedRecordRows::SharedRecordRows(std::vector<SharedRecord> records) {
  reserve(records.size());
  for (SharedRecord& record : records) add(std::move(record));
}

void SharedRecordRows::add(SharedRecord record) {
  // The share moves into the view: a row costs no share of its own beside the view's.
  Scorable view = Scorable::of(*record);
  view.source = std::move(record);
  views_.push_back(std::move(view));
}

SharedRecord SharedRecordRows::record(std::size_t i) const {
  return std::static_pointer_cast<const MemoryRecord>(views_[i].source);
}

ScoringCandidateRows::ScoringCandidateRows(std::vector<ScoringCandidate> candidates)
    : candidates_(std::move(candidates)) {
  views_.reserve(candidates_.size());
  for (const ScoringCandidate& candidate : candidates_) views_.push_back(Scorable::of(candidate));
}

SharedRecord ScoringCandidateRows::record(std::size_t i) const {
  return share_record(candidates_[i].hydrate());
}

}  // namespace korvel::memory
