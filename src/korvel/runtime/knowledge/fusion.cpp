#include "korvel/runtime/knowledge/fusion.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/runtime/knowledge/reranking.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalCandidate;

namespace internal {

RankFusion reciprocal_rank_fuse(const std::vector<const std::vector<RetrievalCandidate>*>& lists,
                                std::int64_t k, Survivor survivor) {
  check_count(k, "k");
  std::size_t occurrences = 0;
  std::size_t id_bytes = 0;
  for (const auto* ranked : lists) {
    occurrences += ranked->size();
    for (const RetrievalCandidate& candidate : *ranked) id_bytes += candidate.chunk->id.size();
  }
  // Chunk ids become dense numbers in first-met order, so the rest works on arrays.
  memory::TokenInterner ids;
  ids.reserve(occurrences, id_bytes);
  std::vector<RankFusion::Entry> entries;
  entries.reserve(occurrences);
  RankFusion fused;
  fused.next.assign(occurrences, RankFusion::NO_OCCURRENCE);
  std::uint32_t occurrence = 0;
  for (std::size_t list = 0; list < lists.size(); ++list) {
    const std::vector<RetrievalCandidate>& ranked = *lists[list];
    for (std::size_t position = 0; position < ranked.size(); ++position, ++occurrence) {
      const memory::TokenInterner::Id number = ids.intern(ranked[position].chunk->id);
      if (number == entries.size()) {
        entries.push_back({.list = list, .position = position, .first = occurrence});
      } else {
        fused.next[entries[number].last] = occurrence;
        if (survivor == Survivor::LAST) {
          entries[number].list = list;
          entries[number].position = position;
        }
      }
      RankFusion::Entry& entry = entries[number];
      entry.last = occurrence;
      entry.score += 1.0 / static_cast<double>(k + static_cast<std::int64_t>(position) + 1);
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  fused.ranked = std::move(entries);
  return fused;
}

}  // namespace internal

namespace {

using Breakdown = host::OrderedMap<std::string, double>;

void merge_breakdown(Breakdown& into, const Breakdown& from) {
  for (const auto& [key, value] : from) into.insert_or_assign(key, value);
}

// The representatives of `order` (weighted fusion) with their fused scores and merged
// breakdowns.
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

// (list, position) of every occurrence number.
std::vector<std::pair<std::size_t, std::size_t>> occurrence_places(
    const std::vector<std::vector<RetrievalCandidate>>& lists) {
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (std::size_t list = 0; list < lists.size(); ++list) {
    for (std::size_t position = 0; position < lists[list].size(); ++position) {
      places.emplace_back(list, position);
    }
  }
  return places;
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
  const auto places = occurrence_places(lists);
  const auto at = [&](std::uint32_t occurrence) -> RetrievalCandidate& {
    return lists[places[occurrence].first][places[occurrence].second];
  };
  std::vector<RetrievalCandidate> out;
  out.reserve(fused.ranked.size());
  for (const RankFusion::Entry& entry : fused.ranked) {
    RetrievalCandidate& kept = lists[entry.list][entry.position];
    // The union of the occurrences' breakdowns in occurrence order, a later value winning; a
    // chunk met once keeps its own.
    if (entry.first != entry.last) {
      RetrievalCandidate& first = at(entry.first);
      Breakdown merged = &first == &kept ? std::move(kept.breakdown) : first.breakdown;
      for (std::uint32_t o = fused.next[entry.first]; o != RankFusion::NO_OCCURRENCE;
           o = fused.next[o]) {
        merge_breakdown(merged, at(o).breakdown);
      }
      kept.breakdown = std::move(merged);
    }
    RetrievalCandidate& candidate = out.emplace_back(std::move(kept));
    candidate.score = entry.score;
    if (merged_label != nullptr && candidate.breakdown.size() > 1) {
      candidate.strategy = merged_label;
    }
  }
  return out;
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
      const std::string& id = ranked[position].chunk->id;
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
