#include "korvel/rag/post.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/saturating.hpp"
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
      stages.normalizer->normalize(stages.deduplicator->deduplicate(std::move(flat)));
  if (stages.reranker) {
    working = co_await stages.reranker->rerank(options.query, std::move(working),
                                               host::saturating_multiply(options.top_k, 2));
  }
  co_return stages.compressor->compress(std::move(working), options.top_k);
}

}  // namespace

std::vector<CandidatePtr> Deduplicator::do_deduplicate(std::vector<CandidatePtr> candidates) const {
  // The keys point into the given records, so every record stays in `candidates` until the
  // winners are known; only then are they moved out.
  std::vector<std::size_t> winners;
  winners.reserve(candidates.size());
  internal::KeySlots seen;
  seen.reserve(candidates.size());
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    const auto& candidate = *host::not_null(candidates[at].get(), "candidate");
    const auto slot = static_cast<std::uint32_t>(winners.size());
    const auto [found, inserted] = seen.try_emplace(internal::CandidateKey(candidate), slot);
    if (inserted) {
      winners.push_back(at);
    } else if (memory::internal::ranks_before(candidate.score,
                                              candidates[winners[found->second]]->score)) {
      winners[found->second] = at;
    }
  }
  std::vector<CandidatePtr> kept;
  kept.reserve(winners.size());
  for (const std::size_t at : winners) kept.push_back(std::move(candidates[at]));
  return kept;
}

std::vector<CandidatePtr> ScoreNormalizer::do_normalize(
    std::vector<CandidatePtr> candidates) const {
  if (candidates.empty()) return candidates;
  for (const CandidatePtr& candidate : candidates) host::not_null(candidate.get(), "candidate");
  // One pass for the sources and the range. A NaN anywhere leaves the scale unknown, as an
  // infinite range does.
  const std::string& first_source = candidates.front()->source_id;
  bool several_sources = false;
  bool unordered = false;
  double low = candidates.front()->score;
  double high = low;
  for (const CandidatePtr& candidate : candidates) {
    const double score = candidate->score;
    several_sources = several_sources || candidate->source_id != first_source;
    unordered = unordered || std::isnan(score);
    low = score < low ? score : low;
    high = score > high ? score : high;
  }
  if (!several_sources) return candidates;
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
