#include "korvel/runtime/model/structured.hpp"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::runtime::model {
namespace {

struct Verdict {
  std::string label{};
  std::int64_t score = 0;
  bool operator==(const Verdict&) const = default;
};
BOOST_DESCRIBE_STRUCT(Verdict, (), (label, score))

const std::string kFits = R"({"label": "spam", "score": 3})";
const Verdict kVerdict{.label = "spam", .score = 3};

TEST(StructuredOutput, CandidatesAreTheTextEachFenceBodyAndTheFirstBalancedSpan) {
  struct Case {
    std::string text;
    std::vector<std::string> candidates;
  };
  const std::vector<Case> cases = {
      {"  {\"a\": 1}\n", {"{\"a\": 1}", "{\"a\": 1}"}},
      {"Here:\n```json\n {\"a\": 1}\n```\nthanks",
       {"Here:\n```json\n {\"a\": 1}\n```\nthanks", "{\"a\": 1}", "{\"a\": 1}"}},
      {"```JSON\n[]\n```", {"```JSON\n[]\n```", "JSON\n[]", "[]"}},
      {"```jsonc x``` and ```y``` and ```open",
       {"```jsonc x``` and ```y``` and ```open", "c x", "y"}},
      {"``````", {"``````"}},
      {R"(say {"k": "}", "q": "\"{"} end)",
       {R"(say {"k": "}", "q": "\"{"} end)", R"({"k": "}", "q": "\"{"})"}},
      {"{ [1, 2]", {"{ [1, 2]"}},
      {"[1, 2] then {\"a\": 1}", {"[1, 2] then {\"a\": 1}", "[1, 2]"}},
      {" \n\t", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(internal::candidate_payloads(c.text), c.candidates);
  }
}

TEST(StructuredOutput, TheFirstCandidateThatDecodesDecides) {
  const std::vector<std::string> fitting = {
      kFits,
      "Sure! Here it is:\n```json\n" + kFits + "\n```",
      "The verdict is " + kFits + ", as asked.",
      "```JSON\n" + kFits + "\n```",
  };
  for (const std::string& text : fitting) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_structured<Verdict>(text), kVerdict);
  }

  const std::vector<std::string> mismatched = {
      "[1, 2] and then " + kFits,
      "```\n{\"label\": 5}\n```\nor rather " + kFits,
      "42",
  };
  for (const std::string& text : mismatched) {
    SCOPED_TRACE(text);
    try {
      parse_structured<Verdict>(text);
      FAIL() << "expected StructuredOutputError";
    } catch (const StructuredOutputError& error) {
      EXPECT_TRUE(error.message().starts_with("Output is valid JSON but does not match Verdict: "))
          << error.message();
      EXPECT_EQ(error.text(), text);
      EXPECT_THROW(std::rethrow_if_nested(error), ValidationError);
    }
  }
}

TEST(StructuredOutput, NothingDecodableNamesTheLastJsonError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"  ", "No parseable JSON found in model output"},
      {"no json here",
       "No parseable JSON found in model output (last JSON error: Expecting value: line 1 column "
       "1 (char 0))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_structured<Verdict>(c.text);
      FAIL() << "expected StructuredOutputError";
    } catch (const StructuredOutputError& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.text(), c.text);
      EXPECT_NO_THROW(std::rethrow_if_nested(error));
    }
  }
}

// Megabytes of fenced answer and of prose are scanned without any matching limit.
TEST(StructuredOutput, MultiMegabyteAnswersAreHandled) {
  const std::string label(4 << 20, 'a');
  const std::string prose(4 << 20, '`');
  const std::string text =
      "Result:\n```json\n{\"label\": \"" + label + "\", \"score\": 1}\n```\n" + prose;
  EXPECT_EQ(parse_structured<Verdict>(text).label.size(), label.size());
  EXPECT_THROW(parse_structured<Verdict>(std::string(4 << 20, 'x') + "```json"),
               StructuredOutputError);
}

TEST(StructuredOutput, RetryFeedbackQuotesTheError) {
  StructuredOutputError error("No parseable JSON found in model output", "x");
  EXPECT_EQ(format_retry_feedback(error),
            "Your previous response could not be parsed as the required JSON.\n"
            "Error: No parseable JSON found in model output\n"
            "Respond again with ONLY a valid JSON object matching the required schema \u2014 no "
            "prose, no markdown fences.");
  EXPECT_EQ(error.class_name(), "StructuredOutputError");
}

}  // namespace
}  // namespace korvel::runtime::model
