// Post-processing of knowledge search results: the chain's configuration, the contract of one
// step, and overlap trimming, which cuts from each candidate the opening that repeats the end
// of the candidate before it.
//
//   OverlapTrimmer trimmer;
//   std::vector<Candidate> ranked{contracts::KnowledgeChunk{.content = "alpha-beta-gamma"},
//                                 contracts::KnowledgeChunk{.content = "beta-gamma-delta"}};
//   auto trimmed = co_await trimmer.process(ranked, PostProcessingConfig{});
//   // the second candidate's content is now "-delta"; `ranked` is unchanged
//
// Processors work on copies: the chunks a store holds are never changed by a search.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge::processing {

// The switches of the chain's processors and the two settings of overlap trimming.
struct PostProcessingConfig {
  bool enable_deduplication = true;
  bool enable_overlap_trimming = true;
  bool enable_metadata_normalization = true;
  bool enable_citation_normalization = true;
  // The least similarity (0 to 1) at which two pieces count as overlapping.
  double overlap_threshold = 0.7;
  // The longest overlap tried, in characters.
  std::int64_t max_overlap_chars = 100;
};

// What a processor handles: a knowledge candidate, a chunk, or a plain value (read through its
// text form, never changed).
using Candidate = std::variant<contracts::RetrievalCandidate, contracts::KnowledgeChunk, Value>;

// One step of the post-processing chain.
class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual std::string name() const = 0;
  // The candidates for the next step.
  virtual async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                                      PostProcessingConfig config) = 0;
};

// `text` without the opening that matches the end of `previous` closely enough: the longest
// length L up to `max_overlap_chars` whose pieces reach `overlap_threshold` in similarity cuts
// the size of their largest common block. Lengths count code points.
std::string trim_overlap(const std::string& text, const std::string& previous,
                         const PostProcessingConfig& config);

// Named "overlap_trimming". Compares each candidate with the one just before it (as trimmed).
class OverlapTrimmer : public PostProcessor {
 public:
  std::string name() const override { return "overlap_trimming"; }
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                              PostProcessingConfig config) override;
};

}  // namespace korvel::runtime::knowledge::processing
