#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runtime/evaluation/harness/internal/measures.hpp"

namespace korvel::runtime::evaluation::harness::internal {
namespace {

using Measure = std::optional<double>;
constexpr Measure none = std::nullopt;

void expect_measure(const char* name, Measure got, Measure want) {
  SCOPED_TRACE(name);
  if (!want) {
    EXPECT_FALSE(got.has_value()) << *got;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(*got, *want, 1e-6);
}

const double inverse_log2_3 = 1.0 / std::log2(3.0);

TEST(BenchmarkMeasures, RetrievalMeasuresOverRankedIds) {
  struct Case {
    Ids retrieved;
    Ids expected;
    std::optional<std::int64_t> k;
    Measure hit, reciprocal, average, gain, precision, recall;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, {}, std::nullopt, none, none, none, none, none, none},
      {{}, {"a"}, std::nullopt, 0.0, 0.0, 0.0, 0.0, none, 0.0},
      {{"x", "a"}, {"a", "b"}, std::nullopt, 0.5, 0.5, 0.25, 0.386853, 0.5, 0.5},
      {{"x", "a"}, {"a", "b"}, 10, 0.5, 0.5, 0.25, 0.386853, 0.5, 0.5},
      // An expected id listed twice counts once.
      {{"a"}, {"a", "a"}, std::nullopt, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
      {{"a", "x"}, {"a", "b", "a"}, 1, 0.5, 1.0, 0.5, 1.0 / (1 + inverse_log2_3), 1.0, 0.5},
      {{"a", "b", "c"}, {"a"}, 0, 1.0, 1.0, 1.0, 1.0, none, 0.0},
      {{"a", "b", "c"},
       {"b", "c"},
       -1,
       1.0,
       0.5,
       (0.5 + 2.0 / 3.0) / 2,
       (inverse_log2_3 + 0.5) / (1 + inverse_log2_3),
       0.5,
       0.5},
      {{"a", "b", "c"},
       {"b", "c"},
       -5,
       1.0,
       0.5,
       (0.5 + 2.0 / 3.0) / 2,
       (inverse_log2_3 + 0.5) / (1 + inverse_log2_3),
       none,
       0.0},
      {{"A", " a"}, {"a"}, std::nullopt, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      // A repeated id counts at its first rank only: average precision and nDCG stay within 1.
      {{"a", "a"}, {"a"}, std::nullopt, 1.0, 1.0, 1.0, 1.0, 0.5, 1.0},
      {{"a", "b", "a", "b"}, {"a", "b"}, std::nullopt, 1.0, 1.0, 1.0, 1.0, 0.5, 1.0},
      {{"x", "a", "a"}, {"a"}, std::nullopt, 1.0, 0.5, 0.5, inverse_log2_3, 1.0 / 3, 1.0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::PrintToString(each.retrieved) + " vs " +
                 ::testing::PrintToString(each.expected) + " k " +
                 (each.k ? std::to_string(*each.k) : "none"));
    expect_measure("hit_rate", hit_rate(each.retrieved, each.expected), each.hit);
    expect_measure("reciprocal_rank", reciprocal_rank(each.retrieved, each.expected),
                   each.reciprocal);
    expect_measure("average_precision", average_precision(each.retrieved, each.expected),
                   each.average);
    expect_measure("ndcg", ndcg(each.retrieved, each.expected), each.gain);
    expect_measure("precision_at_k", precision_at_k(each.retrieved, each.expected, each.k),
                   each.precision);
    expect_measure("recall_at_k", recall_at_k(each.retrieved, each.expected, each.k), each.recall);
  }
}

TEST(BenchmarkMeasures, GradedNdcgUsesTheGradesAlone) {
  struct Case {
    Ids retrieved;
    Ids expected;
    std::optional<Grades> graded;
    Measure gain;
  };
  const Grades d1_3_d2_1{{"d1", 3}, {"d2", 1}};
  const std::vector<Case> cases = {
      {{"d2", "d1"}, {}, d1_3_d2_1, 0.709810},
      {{"d2", "d1"}, {"x", "y"}, d1_3_d2_1, 0.709810},
      {{"d2"}, {}, d1_3_d2_1, 1.0 / 7.0},
      {{"d2", "x"}, {}, d1_3_d2_1, 1.0 / (7 + inverse_log2_3)},
      {{"d1", "d2", "d3"},
       {},
       Grades{{"d3", 2}, {"d1", 3}, {"d2", 1}},
       (7 + inverse_log2_3 + 3 * 0.5) / (7 + 3 * inverse_log2_3 + 0.5)},
      {{"d1", "d2"}, {"d1"}, Grades{{"d1", 0}, {"d2", 0}}, 0.0},
      {{}, {"d1"}, d1_3_d2_1, 0.0},
      {{"d1"}, {}, Grades{}, none},
      {{"x", "d1"}, {"d1"}, Grades{}, inverse_log2_3},
      // A repeated graded id counts once.
      {{"d1", "d1"}, {}, Grades{{"d1", 3}}, 1.0},
      {{"d1", "d2", "d1"}, {}, d1_3_d2_1, 1.0},
      // A negative grade (a harmful source) gains nothing, in the list or in the ideal one.
      {{"d1", "x"}, {}, Grades{{"d1", 1}, {"d2", -1}}, 1.0},
      {{"d2", "d1"}, {}, Grades{{"d1", 1}, {"d2", -1}}, inverse_log2_3},
      {{"d1", "d2"}, {}, Grades{{"d1", -3}, {"d2", -1}}, 0.0},
      // A large grade is computed without overflow.
      {{"d1", "d2"}, {}, Grades{{"d1", 1100}, {"d2", 1}}, 1.0},
      {{"d2", "d1"}, {}, Grades{{"d1", 1100}, {"d2", 1}}, inverse_log2_3},
      {{"d2", "d1"},
       {},
       Grades{{"d1", 1024}, {"d2", 1023}},
       (0.5 + inverse_log2_3) / (1 + 0.5 * inverse_log2_3)},
      {{"d2", "d1"},
       {},
       Grades{{"d1", std::numeric_limits<std::int64_t>::max()},
              {"d2", std::numeric_limits<std::int64_t>::min()}},
       inverse_log2_3},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::PrintToString(each.retrieved));
    expect_measure("ndcg", ndcg(each.retrieved, each.expected, each.graded), each.gain);
  }
}

TEST(BenchmarkMeasures, AnswerMeasures) {
  struct Case {
    std::string answer;
    std::string expected;
    Measure exact, f1;
  };
  const std::vector<Case> cases = {
      {"  Paris\n", "paris", 1.0, 1.0},
      {"ÉCOLE", "école", 1.0, 1.0},
      {"Paris.", "Paris", 0.0, 1.0},
      {"anything", "", none, none},
      {"", "   ", 1.0, 0.0},
      {"x", "   ", 0.0, 0.0},
      {"The cat sat.", "a cat sat", 0.0, 1.0},
      {"cat cat dog", "cat dog dog", 0.0, 2.0 / 3.0},
      {"an answer", "the, a! (an)", 0.0, 0.0},
      {"", "cat", 0.0, 0.0},
      {"dog", "cat", 0.0, 0.0},
      {"don't stop", "dont stop", 0.0, 1.0},
      {"don\u2019t stop", "dont stop", 0.0, 0.5},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.answer + " | " + each.expected);
    expect_measure("exact_match", exact_match(each.answer, each.expected), each.exact);
    expect_measure("token_f1", token_f1(each.answer, each.expected), each.f1);
  }
}

TEST(BenchmarkMeasures, NormalizationDropsAsciiPunctuationAndWholeArticles) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"Another THEME, an anode: a1 the_end The end.",
       {"another", "theme", "anode", "a1", "theend", "end"}},
      {"don't re-use", {"dont", "reuse"}},
      {"don\u2019t \u201cquote\u201d", {"don\u2019t", "\u201cquote\u201d"}},
      {"the\u2014a\u00a0an\tthé", {"\u2014", "thé"}},
      {"a.the,an", {"athean"}},
      {"  \u3000 ", {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(normalize_for_f1(each.text), each.tokens);
  }
}

TEST(BenchmarkMeasures, CosineOverTheSharedLengthWithFullNorms) {
  struct Case {
    std::vector<double> a, b;
    double cosine;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {1, 2}, 5 / std::sqrt(70.0)},
      {{1, 0}, {0, 2}, 0.0},
      {{1, -2}, {-2, 4}, -1.0},
      {{}, {1}, 0.0},
      {{0, 0}, {1, 1}, 0.0},
      {{3, 4}, {3, 4}, 1.0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::PrintToString(each.a) + " " + ::testing::PrintToString(each.b));
    EXPECT_NEAR(cosine(each.a, each.b), each.cosine, 1e-12);
    EXPECT_NEAR(cosine(each.b, each.a), each.cosine, 1e-12);
  }
}

}  // namespace
}  // namespace korvel::runtime::evaluation::harness::internal
