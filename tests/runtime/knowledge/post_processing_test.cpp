#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"

namespace korvel::runtime::knowledge::processing {
namespace {

using contracts::Citation;
using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

RetrievalCandidate hit(std::string content, double score = 0.5,
                       std::optional<Citation> citation = std::nullopt) {
  return {.chunk = contracts::share_chunk(
              {.content = std::move(content), .score = 0.25, .citation = std::move(citation)}),
          .score = score};
}

const RetrievalCandidate& as_hit(const Candidate& candidate) {
  return std::get<RetrievalCandidate>(candidate);
}

// Appends its name to a shared log and passes the list on.
class Recorder : public PostProcessor {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string name() const override { return name_; }
  async::Task<std::vector<Candidate>> process(std::vector<Candidate> candidates,
                                              PostProcessingConfig) override {
    log_.push_back(name_);
    co_return candidates;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(ResultPostProcessingPipeline, RunsItsProcessorsInOrderWithTheSharedConfig) {
  std::vector<std::string> log;
  auto config = std::make_shared<PostProcessingConfig>();
  ResultPostProcessingPipeline pipeline(config);
  EXPECT_TRUE(async::run(pipeline.process({})).empty());
  std::vector<Candidate> given{hit("a", 0.9), hit("a", 0.1), Value("plain")};
  EXPECT_EQ(async::run(pipeline.process(given)), given);  // no processors: as given

  EXPECT_EQ(&pipeline.add_processor(std::make_shared<Recorder>("dropped", log)), &pipeline);
  EXPECT_EQ(&pipeline.set_default_processors(), &pipeline);
  pipeline.add_processor(std::make_shared<Recorder>("fifth", log));
  auto out = async::run(pipeline.process(given));
  EXPECT_EQ(log, std::vector<std::string>{"fifth"});
  ASSERT_EQ(out.size(), 2u);  // the second "a" is dropped
  EXPECT_EQ(as_hit(out[0]).score, 1.0);
  EXPECT_EQ(std::get<Value>(out[1]), Value("plain"));

  config->enable_deduplication = false;  // held, not copied: the next run keeps both "a"
  EXPECT_EQ(async::run(pipeline.process(given)).size(), 3u);
  EXPECT_THROW(pipeline.add_processor(nullptr), TypeError);
}

TEST(ContentDeduplicator, KeepsTheFirstOfEachExactText) {
  ContentDeduplicator dedup;
  EXPECT_EQ(dedup.name(), "content_deduplication");
  std::vector<Candidate> given{hit("Alpha", 0.1),
                               hit("Alpha", 0.9),
                               hit("alpha"),
                               hit("Alpha "),
                               KnowledgeChunk{.content = "Alpha"},
                               Value("Alpha"),
                               Value(1),
                               Value("1")};
  auto out = async::run(dedup.process(given, {}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(as_hit(out[0]).score, 0.1);  // the later, higher-scored copy went
  EXPECT_EQ(as_hit(out[1]).chunk->content, "alpha");
  EXPECT_EQ(as_hit(out[2]).chunk->content, "Alpha ");
  EXPECT_EQ(std::get<Value>(out[3]), Value(1));  // a value is keyed by its text form
  EXPECT_EQ(async::run(dedup.process(given, {.enable_deduplication = false})), given);
}

TEST(MetadataNormalizer, RescalesOwnScoresAndEnsuresChunkMetadata) {
  struct Case {
    std::vector<double> scores, normalized;
  };
  const Case cases[] = {
      {{0.25, 0.5, 0.75}, {0.0, 0.5, 1.0}},
      {{-2, 2}, {0.0, 1.0}},
      {{0.4, 0.4}, {1.0, 1.0}},
      {{0.3}, {1.0}},
  };
  MetadataNormalizer normalizer;
  EXPECT_EQ(normalizer.name(), "metadata_normalization");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.scores));
    std::vector<Candidate> given;
    for (double score : c.scores) given.push_back(hit("t", score));
    auto out = async::run(normalizer.process(given, {}));
    ASSERT_EQ(out.size(), c.normalized.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(as_hit(out[i]).score, c.normalized[i]);
      EXPECT_EQ(as_hit(out[i]).chunk->score, 0.25);  // the chunk's own score is not touched
    }
  }
  // A plain value counts as 0.0 and keeps no score; a chunk scores itself.
  RetrievalCandidate bare = hit("t", 2.0);
  contracts::edit_chunk(bare, [](KnowledgeChunk& chunk) { chunk.metadata = Value(); });
  std::vector<Candidate> mixed{bare, KnowledgeChunk{.content = "k", .score = 1.0}, Value("v")};
  auto out = async::run(normalizer.process(mixed, {}));
  EXPECT_EQ(as_hit(out[0]).score, 1.0);
  EXPECT_EQ(as_hit(out[0]).chunk->metadata, Value::object());
  EXPECT_EQ(std::get<KnowledgeChunk>(out[1]).score, 0.5);
  EXPECT_EQ(std::get<Value>(out[2]), Value("v"));
  auto off = async::run(normalizer.process(mixed, {.enable_metadata_normalization = false}));
  EXPECT_EQ(off, mixed);
  EXPECT_TRUE(as_hit(off[0]).chunk->metadata.is_null());
}

TEST(CitationNormalizer, NumbersDistinctCitationsOnTheSearchsCopiesOnly) {
  Citation a{.source_id = "a", .source_title = "A", .chunk_index = 0, .page = 40};
  Citation b{.source_id = "b", .source_title = "B", .chunk_index = 1};
  Citation a_again = a;
  a_again.page = 7;
  a_again.section = "intro";  // page and section are no part of the key
  std::vector<Candidate> given{hit("1", 0.5, a), KnowledgeChunk{.content = "2", .citation = b},
                               hit("3"), Value("4"), hit("5", 0.5, a_again)};
  CitationNormalizer numbering;
  EXPECT_EQ(numbering.name(), "citation_normalization");
  for (int run = 0; run < 2; ++run) {  // every run numbers from 1 again
    SCOPED_TRACE(run);
    auto out = async::run(numbering.process(given, {}));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(as_hit(out[0]).chunk->citation->page, 1);
    EXPECT_EQ(std::get<KnowledgeChunk>(out[1]).citation->page, 2);
    EXPECT_FALSE(as_hit(out[2]).chunk->citation.has_value());
    EXPECT_EQ(as_hit(out[4]).chunk->citation->page, 1);
  }
  // The caller's candidates (and so a store's chunks) keep their pages.
  EXPECT_EQ(as_hit(given[0]).chunk->citation->page, 40);
  EXPECT_EQ(as_hit(given[4]).chunk->citation->page, 7);
  EXPECT_EQ(async::run(numbering.process(given, {.enable_citation_normalization = false})), given);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::processing
