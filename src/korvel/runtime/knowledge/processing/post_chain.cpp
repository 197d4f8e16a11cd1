#include <algorithm>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/knowledge/processing/internal/candidate_access.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"

namespace korvel::runtime::knowledge::processing {

async::Task<std::vector<Candidate>> ContentDeduplicator::process(std::vector<Candidate> candidates,
                                                                 PostProcessingConfig config) {
  if (!config.enable_deduplication) co_return candidates;
  host::TextHashSet seen;
  std::vector<Candidate> kept;
  for (auto& candidate : candidates) {
    if (seen.insert(host::sha256_hex(internal::content_of(candidate))).second)
      kept.push_back(std::move(candidate));
  }
  co_return kept;
}

async::Task<std::vector<Candidate>> MetadataNormalizer::process(std::vector<Candidate> candidates,
                                                                PostProcessingConfig config) {
  if (!config.enable_metadata_normalization || candidates.empty()) co_return candidates;
  auto [low, high] = std::minmax_element(candidates.begin(), candidates.end(),
                                         [](const Candidate& a, const Candidate& b) {
                                           return internal::score_of(a) < internal::score_of(b);
                                         });
  const double min_score = internal::score_of(*low);
  const double range = internal::score_of(*high) - min_score;
  for (auto& candidate : candidates) {
    internal::set_score(candidate,
                        range > 0 ? (internal::score_of(candidate) - min_score) / range : 1.0);
    internal::ensure_metadata_map(candidate);
  }
  co_return candidates;
}

async::Task<std::vector<Candidate>> CitationNormalizer::process(std::vector<Candidate> candidates,
                                                                PostProcessingConfig config) {
  if (!config.enable_citation_normalization) co_return candidates;
  host::TextHashMap<std::int64_t> numbers;
  for (auto& candidate : candidates) {
    const auto* citation = internal::citation_of(candidate);
    if (citation == nullptr || !citation->has_value()) continue;
    std::string key = (*citation)->source_id + "|" + (*citation)->source_title + "|" +
                      std::to_string((*citation)->chunk_index);
    auto [it, added] =
        numbers.try_emplace(std::move(key), static_cast<std::int64_t>(numbers.size()) + 1);
    internal::set_citation_page(candidate, it->second);
  }
  co_return candidates;
}

ResultPostProcessingPipeline::ResultPostProcessingPipeline(
    std::shared_ptr<PostProcessingConfig> config)
    : config_(config ? std::move(config) : std::make_shared<PostProcessingConfig>()) {}

ResultPostProcessingPipeline& ResultPostProcessingPipeline::add_processor(
    std::shared_ptr<PostProcessor> processor) {
  if (!processor) throw TypeError("processor must not be null");
  processors_.push_back(std::move(processor));
  return *this;
}

ResultPostProcessingPipeline& ResultPostProcessingPipeline::set_default_processors() {
  processors_ = {std::make_shared<ContentDeduplicator>(), std::make_shared<OverlapTrimmer>(),
                 std::make_shared<MetadataNormalizer>(), std::make_shared<CitationNormalizer>()};
  return *this;
}

namespace {

// The run holds its own references, so the pipeline may be changed or dropped meanwhile.
async::Task<std::vector<Candidate>> run_processors(
    std::vector<std::shared_ptr<PostProcessor>> processors,
    std::shared_ptr<PostProcessingConfig> config, std::vector<Candidate> candidates) {
  for (const auto& processor : processors)
    candidates = co_await processor->process(std::move(candidates), *config);
  co_return candidates;
}

}  // namespace

async::Task<std::vector<Candidate>> ResultPostProcessingPipeline::process(
    std::vector<Candidate> candidates) const {
  return run_processors(processors_, config_, std::move(candidates));
}

}  // namespace korvel::runtime::knowledge::processing
