#include "korvel/rag/rewrite.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "model_warnings.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

constexpr const char* LOGGER = "korvel.rag.rewrite";

const std::string PLAIN =
    "The search query below returned no usable documents from the knowledge base. Rewrite it as "
    "a better retrieval query: expand abbreviations, drop filler words, and phrase it the way a "
    "relevant document would. Reply with the rewritten query only, on a single line.\n\nQuery: ";
const std::string CORRECTIVE =
    "A knowledge-base search for the query below returned documents that were relevant but "
    "INCOMPLETE. Write one new search query targeting only the missing part described below "
    "\u2014 not a rephrasing of the original. Phrase it the way a document containing that part "
    "would. Reply with the query only, on a single line.\n\nOriginal query: ";

TEST(QueryRewriter, FeedbackSelectsTheCorrectivePrompt) {
  struct Case {
    std::optional<std::string> feedback;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {std::nullopt, PLAIN + "X200 {warranty}"},
      {"", PLAIN + "X200 {warranty}"},
      {"   ", CORRECTIVE + "X200 {warranty}\n\nWhat is still missing:    "},
      {"the period {years}",
       CORRECTIVE + "X200 {warranty}\n\nWhat is still missing: the period {years}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto provider = std::make_shared<test_support::ScriptedProvider>();
    provider->replies = {"X200 warranty period"};
    QueryRewriter rewriter(nullptr, provider);
    EXPECT_EQ(async::run(rewriter.rewrite("X200 {warranty}", c.feedback)), "X200 warranty period");
    ASSERT_EQ(provider->prompts.size(), 1u);
    EXPECT_EQ(provider->prompts[0], c.prompt);
    EXPECT_EQ(provider->options[0], (Value{{"temperature", 0.0}, {"max_tokens", 1024}}));
  }
}

TEST(QueryRewriter, AnswersTheFirstNonBlankLineUnlessItRepeatsTheQuery) {
  struct Case {
    std::optional<std::string> reply;  // none: the call fails
    std::optional<std::string> expected;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"\n\n   warranty period of the X200  \nsecond line", "warranty period of the X200", 0},
      {"\u2028 \"1. X200 warranty years.\"\r\nmore", "\"1. X200 warranty years.\"", 0},
      {"  x200 WARRANTY \n", std::nullopt, 0},
      {"", std::nullopt, 0},
      {" \n\t ", std::nullopt, 0},
      {std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.value_or("<failure>"));
    auto provider = std::make_shared<test_support::ScriptedProvider>();
    provider->replies = {c.reply};
    QueryRewriter rewriter(nullptr, provider);
    logging::LogCapture capture;
    EXPECT_EQ(async::run(rewriter.rewrite(" X200 warranty\t", "what is missing")), c.expected);
    test::expect_model_warnings(capture, LOGGER, c.warnings, "query rewrite failed");
  }
  EXPECT_THROW(QueryRewriter(nullptr, nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::rag
