#include "korvel/rag/grounding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/json.hpp"
#include "korvel/rag/rag.hpp"

namespace korvel::rag {
namespace {

using Citations = std::vector<Citation>;

Citations numbers(std::initializer_list<std::int64_t> values) {
  Citations citations;
  for (std::int64_t value : values) citations.push_back({.number = value});
  return citations;
}

TEST(RagGrounding, ParsesBracketedDigitRunsInOrderOfFirstAppearance) {
  struct Case {
    std::string text;
    Citations cited;
  };
  const std::vector<Case> cases = {
      {"See [1] and [3], and again [1].", numbers({1, 3})},
      {"No brackets here.", {}},
      {"[0] and [007]", numbers({0, 7})},
      {"[ 1 ] [1, 2] [1-2] [a] (1) [] [+1] [1.5]", {}},
      {"[[2]]", numbers({2})},
      {"[1][2]", numbers({1, 2})},
      {"Arabic-Indic [\u0661] and [\u0664\u0662], then [1] again", numbers({1, 42})},
      {"Devanagari [\u0969] fullwidth [\uff15]", numbers({3, 5})},
      {"[9223372036854775807]", numbers({9223372036854775807})},
      {"[99999999999999999999] [9223372036854775808] [99999999999999999999]",
       {{.digits = "99999999999999999999"}, {.digits = "9223372036854775808"}}},
      {"[\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669"
       "\u0669\u0669\u0669\u0669\u0669\u0669]",
       {{.digits = "\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669\u0669"
                   "\u0669\u0669\u0669\u0669\u0669\u0669\u0669"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_citations(c.text), c.cited);
  }
  EXPECT_THROW(parse_citations("bad \xff [1]"), ValueError);
}

TEST(RagGrounding, ChecksCitationsAgainstTheChunkCount) {
  struct Case {
    std::string text;
    std::int64_t chunk_count;
    Citations invalid;
    bool has_citation;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"See [1] and [3], and again [1].", 2, numbers({3}), true, false},
      {"No citation at all.", 5, {}, false, false},
      {"[0]", 5, numbers({0}), true, false},
      {"[1][2]", 2, {}, true, true},
      {"[1][2]", 0, numbers({1, 2}), true, false},
      {"[2] [99999999999999999999]", 3, {{.digits = "99999999999999999999"}}, true, false},
      {"[\u0661]", 1, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.chunk_count));
    const CitationCheck check = check_citations(c.text, c.chunk_count);
    EXPECT_EQ(check.cited, parse_citations(c.text));
    EXPECT_EQ(check.invalid, c.invalid);
    EXPECT_EQ(check.has_citation, c.has_citation);
    EXPECT_EQ(check.ok(), c.ok);
  }
}

TEST(RagGrounding, ARefusalBeginsWithTheMarkerAfterWhiteSpace) {
  struct Case {
    std::string text;
    std::string marker;
    bool refusal;
  };
  const std::vector<Case> cases = {
      {"  INSUFFICIENT_EVIDENCE: no sales figures", "INSUFFICIENT_EVIDENCE", true},
      {"\n\u00a0\u3000INSUFFICIENT_EVIDENCE", "INSUFFICIENT_EVIDENCE", true},
      {"insufficient_evidence", "INSUFFICIENT_EVIDENCE", false},
      {"The context says INSUFFICIENT_EVIDENCE", "INSUFFICIENT_EVIDENCE", false},
      {"", "INSUFFICIENT_EVIDENCE", false},
      {"NO_ANSWER: nothing", "NO_ANSWER", true},
      {"anything", "", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.marker);
    EXPECT_EQ(is_refusal(c.text, c.marker), c.refusal);
  }
  EXPECT_TRUE(is_refusal(" INSUFFICIENT_EVIDENCE: none"));  // the default marker
  EXPECT_EQ(REFUSAL_MARKER, "INSUFFICIENT_EVIDENCE");
}

TEST(RagGrounding, RetryFeedbackNamesEachProblemInItsExactWords) {
  const GroundingPolicy policy;
  const std::string instruction =
      "Rewrite the answer using ONLY the numbered context chunks. Cite the supporting chunk number "
      "like [1] after every factual sentence. If the context does not contain the answer, reply "
      "exactly: INSUFFICIENT_EVIDENCE: <what is missing>.";
  const CitationCheck uncited{};
  const CitationCheck bad{
      .cited = numbers({7, 9}), .invalid = numbers({7, 9}), .has_citation = true};
  const CitationCheck good{.cited = numbers({1}), .has_citation = true};
  const CitationCheck huge{.cited = {{.digits = "99999999999999999999"}},
                           .invalid = {{.digits = "99999999999999999999"}},
                           .has_citation = true};
  struct Case {
    std::optional<CitationCheck> check;
    std::optional<double> faithfulness;
    std::int64_t chunk_count;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 3,
       "Your previous answer was rejected: it was not grounded in the context."},
      {bad, std::nullopt, 4,
       "Your previous answer was rejected: it cited [7], [9], which do not exist \u2014 only "
       "[1]..[4] are valid."},
      {uncited, 0.456, 2,
       "Your previous answer was rejected: it contained factual claims without any [n] citation; "
       "a groundedness judge scored it 0.46, below the required 0.70 \u2014 it contains claims "
       "not supported by the context."},
      {good, std::nullopt, 1,
       "Your previous answer was rejected: it was not grounded in the context."},
      {std::nullopt, 0.125, 1,
       "Your previous answer was rejected: a groundedness judge scored it 0.12, below the "
       "required 0.70 \u2014 it contains claims not supported by the context."},
      {huge, 0.95, 2,
       "Your previous answer was rejected: it cited [99999999999999999999], which do not exist "
       "\u2014 only [1]..[2] are valid; a groundedness judge scored it 0.95, below the required "
       "0.70 \u2014 it contains claims not supported by the context."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    EXPECT_EQ(build_retry_feedback(c.check, c.faithfulness, policy, c.chunk_count),
              c.first_line + "\n" + instruction);
  }
  const GroundingPolicy own{.faithfulness_threshold = 0.5, .refusal_marker = "NO_ANSWER"};
  const std::string feedback = build_retry_feedback(std::nullopt, 0.3, own, 1);
  EXPECT_NE(feedback.find("below the required 0.50 "), std::string::npos);
  EXPECT_TRUE(feedback.ends_with("reply exactly: NO_ANSWER: <what is missing>."));
}

TEST(RagGrounding, PolicyAndReportRecords) {
  const GroundingPolicy policy;
  EXPECT_EQ(policy.faithfulness_threshold, 0.7);
  EXPECT_EQ(policy.max_regenerations, 2);
  EXPECT_TRUE(policy.require_citations);
  EXPECT_EQ(policy.generation_temperature, 0.0);
  EXPECT_EQ(policy.max_query_rewrites, 0);
  EXPECT_EQ(policy.refusal_marker, REFUSAL_MARKER);
  EXPECT_EQ(policy, GroundingPolicy{});
  EXPECT_NE(policy, GroundingPolicy{.generation_temperature = std::nullopt});

  const GroundingReport plain{
      .grounded = true, .refused = false, .attempts = 1, .faithfulness = 0.9};
  EXPECT_EQ(host::json_dumps(plain.to_value()),
            R"({"grounded": true, "refused": false, "attempts": 1, "faithfulness": 0.9, )"
            R"("invalid_citations": [], "reason": ""})");
  const GroundingReport gave_up{
      .refused = false,
      .attempts = 2,
      .invalid_citations = {{.number = 0}, {.digits = "99999999999999999999"}},
      .reason = "max_regenerations"};
  EXPECT_EQ(host::json_dumps(gave_up.to_value()),
            R"({"grounded": null, "refused": false, "attempts": 2, "faithfulness": null, )"
            R"("invalid_citations": [0, "99999999999999999999"], "reason": "max_regenerations"})");
}

}  // namespace
}  // namespace korvel::rag
