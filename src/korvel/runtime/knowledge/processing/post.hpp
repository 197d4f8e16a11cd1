// Post-processing of knowledge search results: an ordered chain of steps over the ranked
// candidates, each switched by one configuration record. The four steps drop repeated texts, cut
// the opening a candidate repeats of the one before it, rescale scores to 0..1 and number the
// distinct citations.
//
//   auto pipeline = ResultPostProcessingPipeline();
//   pipeline.set_default_processors();
//   std::vector<Candidate> ranked{contracts::KnowledgeChunk{.content = "alpha-beta-gamma"},
//                                 contracts::KnowledgeChunk{.content = "beta-gamma-delta"}};
//   auto shaped = co_await pipeline.process(ranked);
//   // the second candidate's content is now "-delta", its score 1.0; `ranked` is unchanged
//
// Candidates are held by value, so every step changes the list of one search only: the chunks a
// store holds keep their scores, metadata and citation pages.
#pragma once

#include <cstdint>
#include <memory>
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

// Named "content_deduplication". Keeps the first candidate of each distinct text (compared
// exactly, by SHA-256 of its UTF-8 bytes), whatever the scores; a plain value is keyed by its
// text form.
class ContentDeduplicator : public PostProcessor {
 public:
  std::string name() const override { return "content_deduplication"; }
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                              PostProcessingConfig config) override;
};

// Named "metadata_normalization". Rescales the scores min-max to 0..1 (every score 1.0 when all
// are equal) and gives a knowledge candidate whose chunk metadata is null or empty an empty map.
// A candidate's own score is changed, never its chunk's; a plain value counts as 0.0 and keeps
// no score.
class MetadataNormalizer : public PostProcessor {
 public:
  std::string name() const override { return "metadata_normalization"; }
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                              PostProcessingConfig config) override;
};

// Named "citation_normalization". Numbers the distinct citations 1, 2, 3 ... in order of first
// appearance, keyed by source id, source title and chunk index, and writes each number into the
// citation's `page`. Candidates without a citation keep their place and take no number.
class CitationNormalizer : public PostProcessor {
 public:
  std::string name() const override { return "citation_normalization"; }
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                              PostProcessingConfig config) override;
};

// Runs its processors in order, each on what the one before returned, all with one
// configuration. Starts with no processors, so it returns the candidates as given.
class ResultPostProcessingPipeline {
 public:
  // `config` is shared, not copied: changes to it take effect on later runs. Null means a new
  // configuration with every default.
  explicit ResultPostProcessingPipeline(std::shared_ptr<PostProcessingConfig> config = nullptr);

  // Appends `processor` (run once more if already present). Raises TypeError for null.
  ResultPostProcessingPipeline& add_processor(std::shared_ptr<PostProcessor> processor);
  // Replaces every processor with new ones: deduplication, overlap trimming, metadata
  // normalisation, citation numbering. Each consults its own switch when it runs.
  ResultPostProcessingPipeline& set_default_processors();

  // The candidates after every processor; the first failure ends the run with that error.
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates) const;

  // The configuration every run hands its processors.
  const std::shared_ptr<PostProcessingConfig>& config() const { return config_; }

 private:
  std::shared_ptr<PostProcessingConfig> config_;
  std::vector<std::shared_ptr<PostProcessor>> processors_;
};

}  // namespace korvel::runtime::knowledge::processing
