#include "korvel/memory/contradiction.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

// Two unit vectors whose cosine is `cos`.
std::pair<std::vector<double>, std::vector<double>> pair_at(double cos) {
  return {{1.0, 0.0}, {cos, std::sqrt(1.0 - cos * cos)}};
}

class Contradiction : public ::testing::Test {
 protected:
  void TearDown() override {
    set_negation_vocabulary({});
    set_nli_scorer(nullptr);
  }
};

TEST_F(Contradiction, SignalsTable) {
  set_negation_vocabulary({"NOT", "Never"});
  EXPECT_EQ(negation_vocabulary(), (std::set<std::string>{"never", "not"}));
  const std::vector<std::string> five{"cache", "is", "stale", "the", "today"};
  const std::string negated = "the cache is not stale today";
  const std::string plain = "the cache is stale today";
  struct Case {
    std::string a, b;
    std::optional<double> cos;  // absent: no embeddings
    std::optional<ContradictionSignal> expected;
  };
  const std::vector<Case> cases{
      {negated, plain, 0.8,
       ContradictionSignal{0.8, "embedding similarity + negation", "embedding", five, true}},
      {negated, plain, {}, ContradictionSignal{0.7, "negation detected", "lexical", five, true}},
      {negated, plain, 0.5, ContradictionSignal{0.7, "negation detected", "lexical", five, true}},
      {negated, plain, 0.75,
       ContradictionSignal{0.75, "embedding similarity + negation", "embedding", five, true}},
      {"not a b", "a b", {}, std::nullopt},
      {"not a b c",
       "a b c",
       {},
       ContradictionSignal{0.7, "negation detected", "lexical", {"a", "b", "c"}, true}},
      {"not, a b c", "a b c", {}, std::nullopt},
      {"not a b c", "never a b c", {}, std::nullopt},
      {"Same  Text", "same text", 0.99, std::nullopt},
      {"NOT Caf\u00c9 au lait au lait",
       "caf\u00e9 AU lait ist",
       {},
       ContradictionSignal{0.7, "negation detected", "lexical", {"au", "caf\u00e9", "lait"}, true}},
      {"tea is hot", "tea is warm", 0.9,
       ContradictionSignal{
           0.45,
           "similar topic \u2014 possible restatement, not a verified contradiction",
           "embedding_topical",
           {"is", "tea"},
           false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    if (c.cos) {
      const auto [x, y] = pair_at(*c.cos);
      EXPECT_EQ(contradiction_signal(c.a, c.b, x, y), c.expected);
    } else {
      EXPECT_EQ(contradiction_signal(c.a, c.b), c.expected);
    }
  }
}

TEST_F(Contradiction, EmbeddingsAndHook) {
  const std::vector<double> x{1.0, 0.0}, y{1.0, 1e-9};
  // Over 1.0 by rounding caps both confidences; two empty vectors reach the hook yet score 0.0.
  const auto topical = contradiction_signal("a b", "a c", x, y);
  ASSERT_TRUE(topical);
  EXPECT_EQ(topical->confidence, 0.5);

  int calls = 0;
  set_nli_scorer([&](std::string_view, std::string_view, std::span<const double>,
                     std::span<const double>) -> std::optional<ContradictionSignal> {
    ++calls;
    if (calls == 1) return ContradictionSignal{0.99, "model", "nli", {}, true};
    return std::nullopt;
  });
  EXPECT_EQ(contradiction_signal("same", "same", x, x)->method, "nli");
  EXPECT_EQ(contradiction_signal("a b", "a c", x, y), topical);
  EXPECT_EQ(contradiction_signal("a b", "a c", x, std::nullopt), std::nullopt);
  const std::vector<double> empty;
  EXPECT_EQ(contradiction_signal("a b", "a c", empty, empty), std::nullopt);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(nli_scorer());
  set_nli_scorer(nullptr);
  EXPECT_FALSE(nli_scorer());
}

TEST_F(Contradiction, InertWarningOncePerTeaching) {
  const logging::LogCapture capture;
  set_negation_vocabulary({"not"});  // re-arms the warning whatever earlier tests did
  set_negation_vocabulary({});
  report_if_inert();
  report_if_inert();
  set_negation_vocabulary({"not"});
  report_if_inert();
  set_negation_vocabulary({});
  report_if_inert();
  report_if_inert();
  const auto messages = test_support::messages_from(capture, "korvel.memory.contradiction");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("contradiction detection is enabled but no negation vocabulary", 0),
            0u);
}

}  // namespace
}  // namespace korvel::memory
