// The post-retrieval pipeline: from the candidates of one retrieval pass to the short list that
// answer generation receives, in four stages — de-duplication, score normalisation across
// sources, an optional rerank, and the cut to the requested count.
//
// The pipeline never sorts: without a reranker the result is the first `top_k` candidates in
// arrival order after de-duplication (after fusion, the fused order). Each stage can be replaced
// by a subclass of its default. The normaliser rewrites scores in the caller's own records; the
// other stages build new lists of the same records.
//
//   #include "korvel/interfaces/rag/rerankers/keyword.hpp"
//   rag::PostRetrievalPipeline pipeline(
//       {.reranker = std::make_shared<interfaces::rag::KeywordReranker>()});
//   rag::CandidatesByProvider lists;
//   lists.insert_or_assign("fused", std::vector<rag::CandidatePtr>{});
//   std::vector<rag::CandidatePtr> best =
//       co_await pipeline.process(lists, {.top_k = 5, .query = "solar power"});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/interfaces/rag/reranker.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag {

// Drops duplicate documents.
class Deduplicator {
 public:
  virtual ~Deduplicator() = default;

  // One record per key (the document id, or the record itself when it has none), at the
  // position of the key's first appearance; of duplicates the one with the strictly highest score
  // (NaN lowest) stays, the earlier on a tie. TypeError for a null candidate.
  std::vector<CandidatePtr> deduplicate(const std::vector<CandidatePtr>& candidates) const {
    return do_deduplicate(candidates);
  }

 protected:
  virtual std::vector<CandidatePtr> do_deduplicate(
      const std::vector<CandidatePtr>& candidates) const;
};

// Puts the scores of different sources on one scale.
class ScoreNormalizer {
 public:
  virtual ~ScoreNormalizer() = default;

  // `candidates`, in the same order. With more than one distinct `source_id`, every score is
  // rewritten in place to (score − min) / (max − min) over the whole list; when that range is
  // zero or not finite (a NaN or an infinite score among them), every score becomes 0.5. With one
  // source, nothing is touched. TypeError for a null candidate.
  std::vector<CandidatePtr> normalize(std::vector<CandidatePtr> candidates) const {
    return do_normalize(std::move(candidates));
  }

 protected:
  virtual std::vector<CandidatePtr> do_normalize(std::vector<CandidatePtr> candidates) const;
};

// Cuts the list.
class Compressor {
 public:
  virtual ~Compressor() = default;

  // The first `max_items` candidates, in their order, contents untouched. ValueError for a
  // negative `max_items`.
  std::vector<CandidatePtr> compress(std::vector<CandidatePtr> candidates,
                                     std::int64_t max_items = 10) const {
    return do_compress(std::move(candidates), max_items);
  }

 protected:
  virtual std::vector<CandidatePtr> do_compress(std::vector<CandidatePtr> candidates,
                                                std::int64_t max_items) const;
};

// The pipeline's stages; an absent de-duplicator, normaliser or compressor is the default one,
// an absent reranker skips the rerank.
struct PostRetrievalStages {
  std::shared_ptr<const Deduplicator> deduplicator{};
  std::shared_ptr<const ScoreNormalizer> normalizer{};
  std::shared_ptr<interfaces::rag::Reranker> reranker{};
  std::shared_ptr<const Compressor> compressor{};
};

struct PostRetrievalOptions {
  std::int64_t top_k = 10;  // the most candidates returned
  std::string query{};      // what the reranker ranks against
};

class PostRetrievalPipeline {
 public:
  explicit PostRetrievalPipeline(PostRetrievalStages stages = {});

  // At most `top_k` candidates: every list flattened in map order, de-duplicated, normalised,
  // reranked (asked for 2 × `top_k`, its list replacing the working one) and cut to `top_k`. An
  // empty input gives an empty list without running any stage. ValueError for a negative
  // `top_k`; the stages' and the reranker's errors propagate (the normaliser may already have
  // rewritten scores by then).
  async::Task<std::vector<CandidatePtr>> process(CandidatesByProvider candidates_by_provider,
                                                 PostRetrievalOptions options = {}) const;

 private:
  PostRetrievalStages stages_;
};

}  // namespace korvel::rag
