#include "korvel/rag/post.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/rag/internal/candidate_key.hpp"

namespace korvel::rag {
namespace {

void check_count(std::string_view name, std::int64_t count) {
  if (count < 0) throw ValueError(fmt::format("{} must be non-negative, got {}", name, count));
}

// The pipeline's own share of the stages, so a pipeline may go away while `process` runs.
async::Task<std::vector<CandidatePtr>> run(PostRetrievalStages stages,
                                           CandidatesByProvider candidates_by_provider,
                                           PostRetrievalOptions options) {
  check_count("top_k", options.top_k);
  std::vector<CandidatePtr> flat;
  std::size_t total = 0;
  for (const auto& [provider, candidates] : candidates_by_provider) total += candidates.size();
  flat.reserve(total);
  for (auto it = candidates_by_provider.begin(); it != candidates_by_provider.end(); ++it) {
    for (CandidatePtr& candidate : it.value()) flat.push_back(std::move(candidate));
  }
  if (flat.empty()) co_return flat;
  std::vector<CandidatePtr> working =
      stages.normalizer->normalize(stages.deduplicator->deduplicate(flat));
  if (stages.reranker) {
    // Twice the count, saturated: doubling a huge `top_k` must not overflow.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t asked = options.top_k > kMax / 2 ? kMax : options.top_k * 2;
    working = co_await stages.reranker->rerank(options.query, std::move(working), asked);
  }
  co_return stages.compressor->compress(std::move(working), options.top_k);
}

}  // namespace

std::vector<CandidatePtr> Deduplicator::do_deduplicate(
    const std::vector<CandidatePtr>& candidates) const {
  std::vector<CandidatePtr> kept;
  kept.reserve(candidates.size());
  std::unordered_map<internal::CandidateKey, std::size_t, internal::CandidateKeyHash> seen;
  seen.reserve(candidates.size());
  for (const CandidatePtr& candidate : candidates) {
    host::not_null(candidate.get(), "candidate");
    const auto [found, inserted] =
        seen.try_emplace(internal::CandidateKey(*candidate), kept.size());
    if (inserted) {
      kept.push_back(candidate);
    } else if (memory::internal::ranks_before(candidate->score, kept[found->second]->score)) {
      kept[found->second] = candidate;
    }
  }
  return kept;
}

std::vector<CandidatePtr> ScoreNormalizer::do_normalize(
    std::vector<CandidatePtr> candidates) const {
  if (candidates.empty()) return candidates;
  for (const CandidatePtr& candidate : candidates) host::not_null(candidate.get(), "candidate");
  bool several_sources = false;
  for (const CandidatePtr& candidate : candidates) {
    if (candidate->source_id != candidates.front()->source_id) {
      several_sources = true;
      break;
    }
  }
  if (!several_sources) return candidates;
  // A NaN anywhere makes the range NaN: the scale is then unknown, as with an infinite range.
  double low = candidates.front()->score;
  double high = low;
  bool unordered = false;
  for (const CandidatePtr& candidate : candidates) {
    const double score = candidate->score;
    unordered = unordered || std::isnan(score);
    low = score < low ? score : low;
    high = score > high ? score : high;
  }
  const double range = high - low;
  const bool flat = unordered || range == 0.0 || !std::isfinite(range);
  for (const CandidatePtr& candidate : candidates) {
    candidate->score = flat ? 0.5 : (candidate->score - low) / range;
  }
  return candidates;
}

std::vector<CandidatePtr> Compressor::do_compress(std::vector<CandidatePtr> candidates,
                                                  std::int64_t max_items) const {
  check_count("max_items", max_items);
  if (static_cast<std::uint64_t>(max_items) < candidates.size()) {
    candidates.resize(static_cast<std::size_t>(max_items));
  }
  return candidates;
}

PostRetrievalPipeline::PostRetrievalPipeline(PostRetrievalStages stages)
    : stages_(std::move(stages)) {
  if (!stages_.deduplicator) stages_.deduplicator = std::make_shared<const Deduplicator>();
  if (!stages_.normalizer) stages_.normalizer = std::make_shared<const ScoreNormalizer>();
  if (!stages_.compressor) stages_.compressor = std::make_shared<const Compressor>();
}

async::Task<std::vector<CandidatePtr>> PostRetrievalPipeline::process(
    CandidatesByProvider candidates_by_provider, PostRetrievalOptions options) const {
  return run(stages_, std::move(candidates_by_provider), std::move(options));
}

}  // namespace korvel::rag
