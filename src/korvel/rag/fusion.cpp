#include "korvel/rag/fusion.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/rag/internal/candidate_key.hpp"
#include "korvel/rag/internal/score_order.hpp"

namespace korvel::rag {
namespace {

using internal::CandidateKey;
using memory::internal::ranks_before;

// One distinct key: where its representative stands in the caller's lists and its fused score.
// Entries stand in the order their keys were first met.
struct Entry {
  const CandidatePtr* representative;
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
  internal::KeySlots slots;
  slots.reserve(total);
  for (const auto& [provider, candidates] : candidates_by_provider) {
    for (std::size_t position = 0; position < candidates.size(); ++position) {
      const CandidatePtr& candidate = candidates[position];
      host::not_null(candidate.get(), "candidate");
      const auto [found, inserted] =
          slots.try_emplace(CandidateKey(*candidate), static_cast<std::uint32_t>(entries.size()));
      Entry& entry = inserted ? entries.emplace_back(Entry{.representative = &candidate})
                              : entries[found->second];
      if (!inserted && ranks_before(candidate->score, (*entry.representative)->score)) {
        entry.representative = &candidate;
      }
      visit(entry, position);
    }
  }
  return entries;
}

// The representatives ranked by `score` of their entries, highest first (NaN last); equal scores
// keep the order in which their keys were first met. With `write`, each representative's score
// is overwritten with the score it was ranked by.
template <class Score>
std::vector<CandidatePtr> ranked(const std::vector<Entry>& entries, Score score, bool write) {
  // One integer per entry, the score's key above the entry's place: a single comparison orders
  // by score, then by first appearance.
  std::vector<unsigned __int128> order;
  order.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    order.push_back(
        static_cast<unsigned __int128>(internal::descending_key(score(entries[at]))) << 64 | at);
  }
  std::sort(order.begin(), order.end());
  std::vector<CandidatePtr> result;
  result.reserve(entries.size());
  for (const unsigned __int128 key : order) {
    const Entry& entry = entries[static_cast<std::size_t>(key & ~std::uint64_t{0})];
    if (write) (*entry.representative)->score = entry.fused;
    result.push_back(*entry.representative);
  }
  return result;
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
  // Scores are written only now, so every representative was chosen by its incoming score.
  return ranked(
      entries, [](const Entry& entry) { return entry.fused; }, /*write=*/true);
}

std::vector<CandidatePtr> FusionEngine::no_fuse(
    const CandidatesByProvider& candidates_by_provider) {
  std::vector<Entry> entries = collect(candidates_by_provider, [](Entry&, std::size_t) {});
  return ranked(
      entries, [](const Entry& entry) { return (*entry.representative)->score; },
      /*write=*/false);
}

}  // namespace korvel::rag
