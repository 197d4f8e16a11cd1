#include "korvel/runtime/knowledge/selection.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalCandidate;

namespace internal {

void check_count(std::int64_t count, const char* what) {
  if (count < 0) throw ValueError(fmt::format("{} must be non-negative, got {}", what, count));
}

void sort_by_score(std::vector<RetrievalCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
}

void keep_first(std::vector<RetrievalCandidate>& candidates, std::int64_t count) {
  if (candidates.size() > static_cast<std::size_t>(count)) {
    candidates.resize(static_cast<std::size_t>(count));
  }
}

}  // namespace internal

namespace {
std::size_t as_limit(std::int64_t count) { return static_cast<std::size_t>(count); }
}  // namespace

SourceSelector::SourceSelector(std::int64_t max_per_source) : max_per_source_(max_per_source) {
  internal::check_count(max_per_source, "max_per_source");
}

std::vector<RetrievalCandidate> SourceSelector::select(
    const std::vector<RetrievalCandidate>& candidates,
    std::optional<std::int64_t> max_per_source) const {
  const std::int64_t cap = max_per_source.value_or(max_per_source_);
  internal::check_count(cap, "max_per_source");
  host::OrderedMap<std::string, std::vector<RetrievalCandidate>> groups;
  for (const RetrievalCandidate& candidate : candidates) {
    groups[candidate.source.id].push_back(candidate);
  }
  std::vector<RetrievalCandidate> out;
  for (auto at = groups.begin(); at != groups.end(); ++at) {
    std::vector<RetrievalCandidate>& group = at.value();
    internal::sort_by_score(group);
    const std::size_t kept = std::min(group.size(), as_limit(cap));
    std::move(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(kept),
              std::back_inserter(out));
  }
  return out;
}

ChunkSelector::ChunkSelector(std::int64_t max_chunks) : max_chunks_(max_chunks) {
  internal::check_count(max_chunks, "max_chunks");
}

std::vector<RetrievalCandidate> ChunkSelector::select(
    const std::vector<RetrievalCandidate>& candidates) const {
  std::vector<RetrievalCandidate> out = candidates;
  internal::sort_by_score(out);
  internal::keep_first(out, max_chunks_);
  return out;
}

std::vector<RetrievalCandidate> ChunkDeduplicator::deduplicate(
    const std::vector<RetrievalCandidate>& candidates) const {
  host::TextHashSet seen;
  std::vector<RetrievalCandidate> out;
  for (const RetrievalCandidate& candidate : candidates) {
    if (seen.insert(candidate.chunk->id).second) out.push_back(candidate);
  }
  return out;
}

}  // namespace korvel::runtime::knowledge
