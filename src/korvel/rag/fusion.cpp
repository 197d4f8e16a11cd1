#include "korvel/rag/fusion.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/rag/internal/candidate_key.hpp"

namespace korvel::rag {
namespace {

using internal::CandidateKey;
using memory::internal::ranks_before;

// One distinct key: its representative and, for reciprocal rank fusion, its fused score.
struct Entry {
  CandidatePtr representative;
  double fused = 0.0;
};

// The distinct keys of all lists in the order they were first met. `visit` is called for every
// occurrence with the key's entry (new ones start with the occurrence as representative) and the
// occurrence's position in its list; a later occurrence with a strictly higher score (NaN lowest)
// becomes the representative, so equal scores keep the earlier one.
template <class Visit>
std::vector<Entry> collect(const CandidatesByProvider& candidates_by_provider, Visit visit) {
  std::size_t total = 0;
  for (const auto& [provider, candidates] : candidates_by_provider) total += candidates.size();
  std::vector<Entry> entries;
  entries.reserve(total);
  std::unordered_map<CandidateKey, std::size_t, internal::CandidateKeyHash> index;
  index.reserve(total);
  for (const auto& [provider, candidates] : candidates_by_provider) {
    for (std::size_t position = 0; position < candidates.size(); ++position) {
      const CandidatePtr& candidate = host::not_null(candidates[position], "candidate");
      const auto [found, inserted] = index.try_emplace(CandidateKey(*candidate), entries.size());
      if (inserted) {
        entries.push_back({.representative = candidate});
      } else if (Entry& entry = entries[found->second];
                 ranks_before(candidate->score, entry.representative->score)) {
        entry.representative = candidate;
      }
      visit(entries[found->second], position);
    }
  }
  return entries;
}

}  // namespace

async::Task<std::vector<CandidatePtr>> FusionEngine::fuse(
    const CandidatesByProvider& candidates_by_provider, std::string_view strategy) const {
  if (candidates_by_provider.empty()) co_return std::vector<CandidatePtr>{};
  if (strategy == "rrf") co_return rrf_fuse(candidates_by_provider);
  co_return no_fuse(candidates_by_provider);
}

std::vector<CandidatePtr> FusionEngine::rrf_fuse(const CandidatesByProvider& candidates_by_provider,
                                                 std::int64_t k) {
  if (k < 0) throw ValueError(fmt::format("k must be non-negative, got {}", k));
  // In double: exact for every k below 2^53, and no integer overflow for a huge one.
  const double base = static_cast<double>(k) + 1.0;
  std::vector<Entry> entries =
      collect(candidates_by_provider, [base](Entry& entry, std::size_t position) {
        entry.fused += 1.0 / (base + static_cast<double>(position));
      });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return ranks_before(a.fused, b.fused); });
  std::vector<CandidatePtr> fused;
  fused.reserve(entries.size());
  // Scores are written only now, so every representative was chosen by its incoming score.
  for (Entry& entry : entries) {
    entry.representative->score = entry.fused;
    fused.push_back(std::move(entry.representative));
  }
  return fused;
}

std::vector<CandidatePtr> FusionEngine::no_fuse(
    const CandidatesByProvider& candidates_by_provider) {
  std::vector<Entry> entries = collect(candidates_by_provider, [](Entry&, std::size_t) {});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return ranks_before(a.representative->score, b.representative->score);
  });
  std::vector<CandidatePtr> merged;
  merged.reserve(entries.size());
  for (Entry& entry : entries) merged.push_back(std::move(entry.representative));
  return merged;
}

}  // namespace korvel::rag
