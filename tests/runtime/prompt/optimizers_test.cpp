#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/unicode.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/prompt/components/base.hpp"
#include "korvel/runtime/prompt/optimizers/builtin/token.hpp"
#include "korvel/runtime/prompt/optimizers/engine.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::prompt {
namespace {

OptimizationConstraints budget(std::int64_t max_tokens = 8000) {
  return OptimizationConstraints{
      .max_tokens = max_tokens,
      .model_context_window = 4000,
      .preserve_components = {"system_prompt", "user_prompt", "grounding_rules"}};
}

TEST(TokenOptimizer, CutsAnOverBudgetPromptToItsShareOfCharacters) {
  struct Case {
    std::size_t length;
    std::int64_t max_tokens;
    std::size_t kept;
  };
  const Case cases[] = {{32003, 8000, 32003},
                        {32004, 8000, 32000},
                        {40004, 8000, 32000},
                        {33244, 8000, 31999},
                        {0, 1, 0},
                        {10, 0, 0}};
  TokenOptimizer optimizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto constraints = budget(c.max_tokens);
    std::string prompt(c.length, 'x');
    auto result = optimizer.optimize(prompt, {}, constraints);
    EXPECT_EQ(result.prompt.size(), c.kept);
    std::int64_t estimate = estimate_token_count(prompt);
    EXPECT_EQ(result.token_before, estimate);
    if (estimate <= c.max_tokens) {
      EXPECT_EQ(result, (OptimizationResult{
                            .prompt = prompt, .token_before = estimate, .token_after = estimate}));
    } else {
      EXPECT_EQ(result.token_after, c.max_tokens);
      EXPECT_EQ(result.tokens_saved, estimate - c.max_tokens);
      EXPECT_EQ(result.optimizations_applied, (std::vector<std::string>{"token_truncation"}));
      EXPECT_EQ(result.components_trimmed, (std::vector<std::string>{"truncated"}));
      EXPECT_EQ(result.estimated_quality_impact, QualityImpact::MODERATE);
    }
  }
  // Characters, never bytes.
  auto constraints = budget(1);
  auto cut =
      optimizer.optimize("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", {}, constraints);
  EXPECT_EQ(cut.prompt, "\u00e9\u00e9\u00e9\u00e9");
}

TEST(TokenOptimizer, KeepsPreservedSectionsWholeAndTrimsTheRest) {
  std::string system = "SYSTEM";
  std::string knowledge(400, 'k');
  std::string user = "What is the answer?";
  std::string output = "Reply in one line.";
  std::string prompt = system + "\n\n" + knowledge + "\n\n" + user + "\n\n" + output;
  auto constraints = budget(50);
  constraints.preserved_sections = {{.component = "system_prompt", .text = system},
                                    {.component = "user_prompt", .text = user},
                                    {.component = "absent", .text = "not in the prompt"}};
  auto result = TokenOptimizer().optimize(prompt, {}, constraints);
  EXPECT_TRUE(result.prompt.starts_with("SYSTEM\n\nkkk"));
  EXPECT_NE(result.prompt.find("k\n\nWhat is the answer?\n\nRe"), std::string::npos);
  EXPECT_LE(host::unicode::length(result.prompt), 200u);
  EXPECT_GE(host::unicode::length(result.prompt), 190u);
  EXPECT_EQ(result.components_preserved,
            (std::vector<std::string>{"system_prompt", "user_prompt"}));

  // Preserved sections beyond the budget on their own: only they remain, the question whole as
  // far as the budget goes, the system text cut first.
  auto tight = budget(2);
  tight.preserved_sections = {{.component = "system_prompt", .text = std::string(40, 's')},
                              {.component = "user_prompt", .text = std::string(40, 'u')}};
  std::string crowded =
      std::string(40, 's') + "\n\n" + std::string(41, 'k') + "\n\n" + std::string(40, 'u');
  auto squeezed = TokenOptimizer().optimize(crowded, {}, tight);
  EXPECT_EQ(squeezed.prompt, std::string(8, 'u'));
  EXPECT_TRUE(squeezed.components_preserved.empty());
}

// When the kept sections alone are over the budget they stay apart, joined by the composer's
// separator, and the system text gives way before the user's question.
TEST(TokenOptimizer, KeptSectionsOverTheBudgetStayApartAndTheQuestionComesFirst) {
  const std::string system(200, 's');
  const std::string question = "QUESTION: what is the answer?";
  // 243 characters cut to 101, 245 to 100.
  for (const auto& [separator, system_kept] :
       std::vector<std::pair<std::string, std::size_t>>{{"\n\n", 70}, {" | ", 68}}) {
    SCOPED_TRACE(separator);
    const std::string prompt = system + separator + "0123456789" + separator + question;
    auto constraints = budget(25);
    constraints.section_separator = separator;
    constraints.preserved_sections = {{.component = "user_prompt", .text = question},
                                      {.component = "system_prompt", .text = system}};
    const auto result = TokenOptimizer().optimize(prompt, {}, constraints);
    EXPECT_EQ(result.prompt, std::string(system_kept, 's') + separator + question);
  }
}

// Appends a tag and reports its own figures, which the engine must not use.
class Tag : public PromptOptimizer {
 public:
  Tag(std::string name, std::int64_t priority, bool fail = false, bool stop = false)
      : name_(std::move(name)), priority_(priority), fail_(fail), stop_(stop) {}
  std::string name() const override { return name_; }
  std::int64_t priority() const override { return priority_; }
  OptimizationResult optimize(const std::string& prompt, const PromptContext&,
                              OptimizationConstraints& constraints) const override {
    if (fail_) throw std::runtime_error("no budget");
    if (stop_) constraints.optimization_level = OptimizationLevel::NONE;
    return OptimizationResult{.prompt = prompt + name_,
                              .token_before = 999,
                              .optimizations_applied = {name_},
                              .components_trimmed = {name_ + "-trimmed"},
                              .components_preserved = {name_ + "-kept"},
                              .estimated_quality_impact = QualityImpact::SIGNIFICANT};
  }

 private:
  std::string name_;
  std::int64_t priority_;
  bool fail_;
  bool stop_;
};

TEST(OptimizerEngine, RunsInOrderSkipsFailuresAndReportsItsOwnFigures) {
  auto constraints = budget();
  PromptOptimizerEngine empty;
  EXPECT_EQ(empty.optimize_now("abcd", {}, constraints),
            (OptimizationResult{.prompt = "abcd", .token_before = 1, .token_after = 1}));

  PromptOptimizerEngine engine({std::make_shared<Tag>("B", 20), std::make_shared<Tag>("A", 10)});
  EXPECT_EQ(engine.optimize_now("", {}, constraints).prompt, "BA");
  engine.add_optimizer(std::make_shared<Tag>("X", 20, /*fail=*/true));
  engine.add_optimizer(std::make_shared<Tag>("C", 20));
  logging::LogCapture capture;
  auto result = engine.optimize_now("1234567", {}, constraints);
  EXPECT_EQ(result.prompt, "1234567ABC");
  EXPECT_EQ(result.token_before, 1);
  EXPECT_EQ(result.token_after, 2);
  EXPECT_EQ(result.tokens_saved, -1);
  EXPECT_EQ(result.optimizations_applied, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(result.components_preserved, (std::vector<std::string>{"A-kept", "B-kept", "C-kept"}));
  EXPECT_EQ(result.estimated_quality_impact, QualityImpact::NONE);
  EXPECT_EQ(test_support::messages_from(capture, "korvel.runtime.prompt.optimizers.engine"),
            (std::vector<std::string>{"Optimizer X failed: no budget"}));

  PromptOptimizerEngine stopping(
      {std::make_shared<Tag>("S", 1, false, true), std::make_shared<Tag>("T", 2)});
  EXPECT_EQ(stopping.optimize_now("", {}, constraints).prompt, "S");
  EXPECT_EQ(stopping.optimize_now("", {}, constraints).prompt, "");
}

TEST(OptimizerEngine, GradesTheShareOfTokensSaved) {
  struct Case {
    std::int64_t before, after;
    QualityImpact impact;
  };
  for (const auto& c : {Case{0, 5, QualityImpact::NONE}, Case{10, 9, QualityImpact::NONE},
                        Case{4, 3, QualityImpact::MINIMAL}, Case{2, 1, QualityImpact::MODERATE},
                        Case{3, 1, QualityImpact::SIGNIFICANT},
                        Case{1, 0, QualityImpact::SIGNIFICANT}, Case{5, 6, QualityImpact::NONE}}) {
    SCOPED_TRACE(c.before * 100 + c.after);
    EXPECT_EQ(PromptOptimizerEngine::assess_quality(c.before, c.after), c.impact);
  }
  struct Run {
    std::size_t length;
    std::size_t kept;
    std::int64_t after;
    QualityImpact impact;
  };
  PromptOptimizerEngine engine({std::make_shared<TokenOptimizer>()});
  for (const auto& r : {Run{40004, 32000, 8000, QualityImpact::MINIMAL},
                        Run{64000, 32000, 8000, QualityImpact::MODERATE},
                        Run{80000, 32000, 8000, QualityImpact::SIGNIFICANT},
                        Run{33244, 31999, 7999, QualityImpact::NONE}}) {
    SCOPED_TRACE(r.length);
    auto constraints = budget();
    auto result = engine.optimize_now(std::string(r.length, 'x'), {}, constraints);
    EXPECT_EQ(result.prompt.size(), r.kept);
    EXPECT_EQ(result.token_after, r.after);
    EXPECT_EQ(result.estimated_quality_impact, r.impact);
  }
}

}  // namespace
}  // namespace korvel::runtime::prompt
