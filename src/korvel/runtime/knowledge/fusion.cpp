#include "korvel/runtime/knowledge/fusion.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/knowledge/reranking.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalCandidate;

namespace internal {

RankFusion reciprocal_rank_fuse(const std::vector<const std::vector<RetrievalCandidate>*>& lists,
                                std::int64_t k, Survivor survivor) {
  check_count(k, "k");
  host::OrderedMap<std::string, RankFusion::Entry> entries;
  for (std::size_t list = 0; list < lists.size(); ++list) {
    const std::vector<RetrievalCandidate>& ranked = *lists[list];
    for (std::size_t position = 0; position < ranked.size(); ++position) {
      const std::string& id = ranked[position].chunk.id;
      auto [at, fresh] = entries.try_emplace(id);
      RankFusion::Entry& entry = at.value();
      if (fresh) entry.id = id;
      entry.score += 1.0 / static_cast<double>(k + static_cast<std::int64_t>(position) + 1);
      if (fresh || survivor == Survivor::LAST) {
        entry.list = list;
        entry.position = position;
      }
    }
  }
  RankFusion fused;
  fused.ranked.reserve(entries.size());
  for (auto& [id, entry] : entries) fused.ranked.push_back(std::move(entry));
  std::stable_sort(fused.ranked.begin(), fused.ranked.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  return fused;
}

}  // namespace internal

namespace {

using Breakdown = host::OrderedMap<std::string, double>;

void merge_breakdown(Breakdown& into, const Breakdown& from) {
  for (const auto& [key, value] : from) into.insert_or_assign(key, value);
}

// The representatives of `order` with their fused scores and merged breakdowns.
std::vector<RetrievalCandidate> finish(
    std::vector<std::vector<RetrievalCandidate>>& lists,
    const std::vector<std::pair<std::string, double>>& order,
    host::OrderedMap<std::string, std::pair<std::size_t, std::size_t>>& representative,
    host::OrderedMap<std::string, Breakdown>& legs, const char* strategy) {
  std::vector<RetrievalCandidate> out;
  out.reserve(order.size());
  for (const auto& [id, score] : order) {
    const auto [list, position] = representative.at(id);
    RetrievalCandidate candidate = std::move(lists[list][position]);
    candidate.score = score;
    candidate.breakdown = std::move(legs.at(id));
    if (strategy != nullptr && candidate.breakdown.size() > 1) candidate.strategy = strategy;
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace

namespace internal {

std::vector<RetrievalCandidate> rrf_merge(std::vector<std::vector<RetrievalCandidate>> lists,
                                          std::int64_t k, Survivor survivor,
                                          const char* merged_label) {
  std::vector<const std::vector<RetrievalCandidate>*> views;
  views.reserve(lists.size());
  for (const auto& list : lists) views.push_back(&list);
  const RankFusion fused = reciprocal_rank_fuse(views, k, survivor);
  host::OrderedMap<std::string, Breakdown> legs;
  for (const auto& list : lists) {
    for (const RetrievalCandidate& candidate : list) {
      merge_breakdown(legs[candidate.chunk.id], candidate.breakdown);
    }
  }
  host::OrderedMap<std::string, std::pair<std::size_t, std::size_t>> representative;
  std::vector<std::pair<std::string, double>> order;
  order.reserve(fused.ranked.size());
  for (const auto& entry : fused.ranked) {
    representative.insert_or_assign(entry.id, std::pair{entry.list, entry.position});
    order.emplace_back(entry.id, entry.score);
  }
  return finish(lists, order, representative, legs, merged_label);
}

std::vector<RetrievalCandidate> fuse_legs(std::vector<RetrievalCandidate> first,
                                          std::vector<RetrievalCandidate> second, std::int64_t k,
                                          std::int64_t max_chunks, const char* merged_label) {
  std::vector<std::vector<RetrievalCandidate>> legs;
  legs.push_back(std::move(first));
  legs.push_back(std::move(second));
  std::vector<RetrievalCandidate> fused =
      rrf_merge(std::move(legs), k, Survivor::FIRST, merged_label);
  keep_first(fused, max_chunks);
  return fused;
}

}  // namespace internal

RRFFusion::RRFFusion(std::int64_t k) : k_(k) { internal::check_count(k, "k"); }

std::vector<RetrievalCandidate> RRFFusion::do_fuse(
    std::vector<std::vector<RetrievalCandidate>> candidates_per_retriever,
    std::optional<std::int64_t> k) {
  return internal::rrf_merge(std::move(candidates_per_retriever), k.value_or(k_),
                             internal::Survivor::FIRST);
}

std::vector<RetrievalCandidate> WeightedFusion::do_fuse(
    std::vector<std::vector<RetrievalCandidate>> candidates_per_retriever,
    std::optional<std::int64_t> k) {
  const std::vector<double> weights =
      weights_ ? *weights_ : std::vector<double>(candidates_per_retriever.size(), 1.0);
  if (weights.size() != candidates_per_retriever.size()) {
    throw ValueError(fmt::format("Number of weights ({}) must match number of ranked lists ({})",
                                 weights.size(), candidates_per_retriever.size()));
  }
  const std::int64_t limit = k.value_or(60);
  internal::check_count(limit, "k");
  const ScoreNormalizer normalizer;
  host::OrderedMap<std::string, double> scores;
  host::OrderedMap<std::string, Breakdown> legs;
  host::OrderedMap<std::string, std::pair<std::size_t, std::size_t>> representative;
  for (std::size_t list = 0; list < candidates_per_retriever.size(); ++list) {
    const auto& ranked = candidates_per_retriever[list];
    std::vector<double> raw;
    raw.reserve(ranked.size());
    for (const RetrievalCandidate& candidate : ranked) raw.push_back(candidate.score);
    const std::vector<double> normalized = normalizer.normalize_min_max(raw);
    for (std::size_t position = 0; position < ranked.size(); ++position) {
      const std::string& id = ranked[position].chunk.id;
      scores[id] += normalized[position] * weights[list];
      merge_breakdown(legs[id], ranked[position].breakdown);
      representative.try_emplace(id, std::pair{list, position});
    }
  }
  std::vector<std::pair<std::string, double>> order(scores.begin(), scores.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (static_cast<std::int64_t>(order.size()) > limit)
    order.resize(static_cast<std::size_t>(limit));
  return finish(candidates_per_retriever, order, representative, legs, "weighted");
}

}  // namespace korvel::runtime::knowledge
