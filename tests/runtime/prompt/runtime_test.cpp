#include "korvel/runtime/prompt/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/context/attributes.hpp"
#include "korvel/runtime/prompt.hpp"
#include "korvel/runtime/prompt/components/builtin.hpp"
#include "korvel/runtime/prompt/errors.hpp"
#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"
#include "runtime/prompt/runtime_context.hpp"

namespace korvel::runtime::prompt {
namespace {

using test_support::runtime_context;

PromptBundle execute(PromptRuntime& runtime, host::AttributeObject context) {
  return async::run(runtime.execute(std::move(context)));
}

class Fixed : public PromptComponent {
 public:
  Fixed(std::string name, std::int64_t priority, std::string content, bool fail = false)
      : name_(std::move(name)), priority_(priority), content_(std::move(content)), fail_(fail) {}
  std::string name() const override { return name_; }
  std::int64_t priority() const override { return priority_; }
  std::optional<PromptSegment> render(const PromptContext&) const override {
    if (fail_) throw std::runtime_error("broken");
    return segment(content_);
  }

 private:
  std::string name_;
  std::int64_t priority_;
  std::string content_;
  bool fail_;
};

class Warns : public PromptValidator {
 public:
  std::string name() const override { return "warns"; }
  ValidationSeverity severity() const override { return ValidationSeverity::WARNING; }
  ValidationResult validate(const std::string&, const PromptContext&) const override {
    return {.valid = true, .error = "consider shorter prompts", .error_code = "warning"};
  }
};

TEST(PromptRuntime, ComposesAnAssembledContextIntoAGroundedPrompt) {
  PromptRuntime runtime;
  context::AIContext ai{
      .memory = {.entries = {memory::MemoryRecord{.id = "m1", .content = "Likes short answers"}}},
      .knowledge = {.documents = {{{"chunks",
                                    {{{"content", "Paris is the capital."},
                                      {"source_id", "geo"}}}}}}},
      .user_input = "What is the capital of France?"};
  PromptBundle bundle = execute(runtime, context::attributes(ai));
  EXPECT_EQ(bundle.components_used, (std::vector<std::string>{"grounding_rules", "memory_context",
                                                              "knowledge_context", "user_prompt"}));
  // The normaliser also shortens the two-blank indent of the refusal line to one blank.
  std::string grounding = NormalizeTransformer().transform(
      GroundingRulesComponent::build_rules("INSUFFICIENT_EVIDENCE"), {});
  EXPECT_EQ(bundle.final_prompt,
            grounding +
                "\n\nRelevant memories:\n- Likes short answers\n\n"
                "CONTEXT (the only permitted source of facts \u2014 cite as [n]):\n"
                "[1] (source: geo) Paris is the capital.\nEND OF CONTEXT\n\n"
                "What is the capital of France?");
  EXPECT_TRUE(bundle.validation_passed);
  EXPECT_TRUE(bundle.validation_warnings.empty());
  EXPECT_EQ(bundle.transformers_applied, std::vector<std::string>{"normalize"});
  EXPECT_TRUE(bundle.optimizations_applied.empty());
  EXPECT_EQ(bundle.component_count, 4);
  EXPECT_GE(bundle.composition_time_ms, 0.0);
}

TEST(PromptRuntime, ReportsNormalisationValidationAndHostWarnings) {
  PromptRuntime runtime;
  auto bundle =
      execute(runtime,
              runtime_context({{"system_prompt", "Be kind.\n\n\n"}, {"user_input", "Hi   there"}}));
  EXPECT_EQ(bundle.final_prompt, "Be kind.\n\nHi there");
  EXPECT_EQ(bundle.transformers_applied, std::vector<std::string>{"normalize"});
  EXPECT_EQ(bundle.messages, std::vector<Value>{});

  auto empty = execute(runtime, nullptr);
  EXPECT_FALSE(empty.validation_passed);
  EXPECT_TRUE(empty.validation_warnings.empty());
  EXPECT_EQ(empty.final_prompt, "");

  runtime.register_validator(std::make_shared<Warns>());
  auto warned = execute(runtime, runtime_context({{"user_input", "Hi"}}));
  EXPECT_TRUE(warned.validation_passed);
  EXPECT_EQ(warned.validation_warnings, std::vector<std::string>{"consider shorter prompts"});
}

TEST(PromptRuntime, RegisteredPartsReplaceBuiltinsByName) {
  PromptRuntime runtime;
  runtime.register_component(std::make_shared<Fixed>("user_prompt", 80, "fixed input"));
  runtime.register_component(std::make_shared<RuntimeContextComponent>());
  auto bundle = execute(runtime, runtime_context({{"user_input", "ignored"}, {"user_id", "u1"}}));
  EXPECT_EQ(bundle.final_prompt, "Runtime context:\nUser ID: u1\n\nfixed input");

  class Upper : public PromptTransformer {
   public:
    std::string name() const override { return "normalize"; }
    std::int64_t priority() const override { return 60; }
    std::string transform(const std::string& prompt, const PromptContext&) const override {
      return prompt + "!";
    }
  };
  runtime.register_transformer(std::make_shared<Upper>());
  EXPECT_EQ(execute(runtime, nullptr).final_prompt, "fixed input!");

  runtime.register_component(std::make_shared<Fixed>("system_prompt", 20, "", true));
  EXPECT_THROW(execute(runtime, nullptr), CompositionError);
}

TEST(PromptRuntime, CutsAnOverlongPromptButKeepsTheQuestionAndRules) {
  PromptRuntime runtime;
  // 12 chunks of 3000 characters: far above the 8000-token budget.
  KnowledgeContext knowledge;
  for (int i = 0; i < 12; ++i) {
    knowledge.chunks.push_back({.content = std::string(3000, 'a' + i), .source_id = "s"});
  }
  std::string question = "Which chunk mentions the letter l?";
  auto bundle =
      execute(runtime,
              runtime_context({{"system_prompt", "Answer from context."}, {"user_input", question}},
                              attributes(knowledge)));
  EXPECT_FALSE(bundle.validation_passed);
  EXPECT_TRUE(bundle.validation_warnings.empty());
  EXPECT_EQ(bundle.optimizations_applied, std::vector<std::string>{"token_truncation"});
  EXPECT_GT(bundle.token_estimation.total_tokens, 8000);
  EXPECT_LE(estimate_token_count(bundle.final_prompt), 8000);
  EXPECT_TRUE(bundle.final_prompt.starts_with("Answer from context.\n\nGROUNDING RULES:"));
  EXPECT_NE(bundle.final_prompt.find(NormalizeTransformer().transform(
                GroundingRulesComponent::build_rules("INSUFFICIENT_EVIDENCE"), {})),
            std::string::npos);
  EXPECT_NE(bundle.final_prompt.find("[1] (source: s) aaa"), std::string::npos);
  EXPECT_TRUE(bundle.final_prompt.ends_with("\n\n" + question));
}

}  // namespace
}  // namespace korvel::runtime::prompt
