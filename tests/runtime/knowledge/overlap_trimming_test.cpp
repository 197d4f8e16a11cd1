#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"

namespace korvel::runtime::knowledge::processing {
namespace {

TEST(OverlapTrimming, CutsTheLargestBlockOfTheLongestQualifyingLength) {
  struct Case {
    std::string previous, text, trimmed;
    double threshold = 0.7;
  };
  const Case cases[] = {
      {"alpha-beta-gamma", "beta-gamma-delta", "-delta"},  // length 14, block of 10
      {"abcdefghij", "abcdefgXYZ", "XYZ"},                 // ratio exactly 0.7
      {"xxabc", "abc", ""},
      {"", "abc", "abc"},
      {"abc", "", ""},
      {"one two three", "four five six", "four five six"},
      {"h\xC3\xA9llo w\xC3\xB6rld", "w\xC3\xB6rld again", " again"},  // code points, not bytes
      {"abc", "xbz", "bz", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous + " | " + c.text);
    EXPECT_EQ(trim_overlap(c.text, c.previous, {.overlap_threshold = c.threshold}), c.trimmed);
  }
  EXPECT_EQ(trim_overlap("abc", "abc", {.max_overlap_chars = -1}), "abc");
}

TEST(OverlapTrimmer, TrimsCopiesAndComparesWithTheTrimmedPredecessor) {
  contracts::RetrievalCandidate first{
      .chunk = contracts::share_chunk({.id = "a", .content = "xxabc"}), .score = 0.9};
  contracts::RetrievalCandidate second{
      .chunk = contracts::share_chunk({.id = "b", .content = "abc"}), .score = 0.8};
  contracts::KnowledgeChunk third{.id = "c", .content = "abcdef"};
  std::vector<Candidate> given{first, second, third, Value("zzz")};
  OverlapTrimmer trimmer;
  EXPECT_EQ(trimmer.name(), "overlap_trimming");
  auto out = async::run(trimmer.process(given, {}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::get<contracts::RetrievalCandidate>(out[1]).chunk->content, "");
  EXPECT_EQ(std::get<contracts::RetrievalCandidate>(out[1]).score, 0.8);
  EXPECT_EQ(std::get<contracts::KnowledgeChunk>(out[2]).content, "abcdef");  // after an empty text
  EXPECT_EQ(std::get<contracts::RetrievalCandidate>(given[1]).chunk->content, "abc");
  auto off = async::run(trimmer.process(given, {.enable_overlap_trimming = false}));
  EXPECT_EQ(std::get<contracts::RetrievalCandidate>(off[1]).chunk->content, "abc");
}

}  // namespace
}  // namespace korvel::runtime::knowledge::processing
