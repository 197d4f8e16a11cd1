#include "korvel/rag/relevance.hpp"

#include <gtest/gtest.h>

#include "hand_built.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "model_warnings.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

constexpr const char* LOGGER = "korvel.rag.relevance";

std::vector<CandidatePtr> passages(std::initializer_list<const char*> contents) {
  std::vector<CandidatePtr> out;
  for (const char* content : contents) out.push_back(test::candidate(content, 0.5));
  return out;
}

GradeResult grade_reply(std::optional<std::string> reply, double threshold = 0.5) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {std::move(reply)};
  LLMRelevanceGrader grader(provider, {.threshold = threshold});
  return async::run(grader.grade("warranty?", passages({"a"})));
}

TEST(LLMRelevanceGrader, ReadsTheFirstNumberAndTheReasonAfterIt) {
  const std::string long_reason(300, 'r');
  struct Case {
    std::string reply;
    double threshold;
    GradeResult expected;
  };
  const std::vector<Case> cases = {
      {"0.4 | no passage states the warranty period.",
       0.5,
       {0.4, false, "no passage states the warranty period."}},
      {"0.8", 0.5, {0.8, true, "graded"}},
      {"0.5 | partial", 0.5, {0.5, true, "partial"}},
      {"7 | partial", 0.5, {1.0, true, "partial"}},
      {".75|covers all", 0.5, {0.75, true, "covers all"}},
      {"Score: 0.9 | fine", 0.5, {0.9, true, "fine"}},
      {"1.0 |: \u2014 nothing is missing", 0.5, {1.0, true, "\u2014 nothing is missing"}},
      {"0.6 \u2013\u2014 dates\n  and prices", 0.5, {0.6, true, "dates"}},
      {"0.3\r\nline two", 0.5, {0.3, false, "line two"}},
      {"\u0660.\u0667 | other digits", 0.5, {0.7, true, "other digits"}},
      {"1.2.3 | two points", 0.5, {1.0, true, ".3 | two points"}},
      // A minus sign in front reads as 0, not as the digits after it.
      {"-0.3 | nothing relevant", 0.5, {0.0, false, "nothing relevant"}},
      {"about \u22120.9: wrong topic", 0.5, {0.0, false, "wrong topic"}},
      {"-0.3", 0.0, {0.0, true, "graded"}},
      {"0.99 | close", 1.5, {0.99, false, "close"}},
      {"0.1 | " + long_reason, 0.5, {0.1, false, long_reason.substr(0, 200)}},
      {"0.1 | " + std::string(150, ' ') + std::string(250, 'x'),
       0.5,
       {0.1, false, std::string(200, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(grade_reply(c.reply, c.threshold), c.expected);
  }
  // The cut counts code points, not bytes.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  EXPECT_EQ(grade_reply("0.2 | " + accented).reason, accented.substr(0, 400));
}

TEST(LLMRelevanceGrader, FailsOpenWhenTheModelCannotBeAskedOrGivesNoNumber) {
  const GradeResult fail_open{1.0, true, "grader_unavailable"};
  for (const char* reply : {"I cannot judge this.", "", "   ", "n/a | no idea"}) {
    SCOPED_TRACE(reply);
    logging::LogCapture capture;
    EXPECT_EQ(grade_reply(std::string(reply), 1.5), fail_open);
    test::expect_model_warnings(capture, LOGGER, 0, "");
  }

  logging::LogCapture capture;
  EXPECT_EQ(grade_reply(std::nullopt, 1.5), fail_open);
  test::expect_model_warnings(capture, LOGGER, 1, "relevance grader failed");
}

TEST(LLMRelevanceGrader, AsksOnceWithEveryPassageNumberedAndNoneWithoutPassages) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {"0.9 | fine"};
  LLMRelevanceGrader grader(provider);

  EXPECT_EQ(async::run(grader.grade("q", {})), (GradeResult{0.0, false, "no_candidates"}));
  EXPECT_TRUE(provider->prompts.empty());

  async::run(grader.grade("Which {braces}?", passages({"a", "b {x}", "c"})));
  ASSERT_EQ(provider->prompts.size(), 1u);
  EXPECT_EQ(provider->prompts[0],
            "You judge whether retrieved passages are sufficient to answer a question. Given the "
            "QUESTION and PASSAGES, reply with a single number between 0.0 and 1.0 (1.0 = fully "
            "sufficient, 0.0 = irrelevant), then '|', then ONE short sentence naming what is "
            "still missing. If nothing is missing, say so. Example: 0.4 | no passage states the "
            "warranty period.\n\nQUESTION: Which {braces}?\n\nPASSAGES:\n[1] a\n\n[2] b {x}\n\n"
            "[3] c");
  EXPECT_EQ(provider->options[0], (Value{{"temperature", 0.0}, {"max_tokens", 1024}}));

  EXPECT_THROW(async::run(grader.grade("q", {nullptr})), TypeError);
  EXPECT_THROW(LLMRelevanceGrader(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::rag
