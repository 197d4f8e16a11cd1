#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/logging/capture.hpp"
#include "korvel/runtime/prompt/bundle.hpp"
#include "korvel/runtime/prompt/components/registry.hpp"
#include "korvel/runtime/prompt/composer.hpp"
#include "korvel/runtime/prompt/errors.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::prompt {
namespace {

// A component with fixed answers; it records that it was asked.
class Fixed : public PromptComponent {
 public:
  Fixed(std::string name, std::int64_t priority, std::optional<std::string> content,
        std::optional<std::vector<std::string>> filter = std::nullopt, bool required = true,
        std::int64_t segment_priority = -1)
      : name_(std::move(name)),
        priority_(priority),
        content_(std::move(content)),
        filter_(std::move(filter)),
        required_(required),
        segment_priority_(segment_priority < 0 ? priority : segment_priority) {}

  std::string name() const override { return name_; }
  std::int64_t priority() const override { return priority_; }
  bool required() const override { return required_; }
  std::optional<std::vector<std::string>> capability_filter() const override { return filter_; }
  std::optional<PromptSegment> render(const PromptContext&) const override {
    ++asked;
    if (content_ == "<raise>") throw std::runtime_error("boom");
    if (!content_) return std::nullopt;
    auto rendered = segment(*content_);
    rendered.priority = segment_priority_;
    return rendered;
  }
  mutable int asked = 0;

 private:
  std::string name_;
  std::int64_t priority_;
  std::optional<std::string> content_;
  std::optional<std::vector<std::string>> filter_;
  bool required_;
  std::int64_t segment_priority_;
};

std::vector<std::string> names(const std::vector<PromptComponentPtr>& components) {
  std::vector<std::string> out;
  for (const auto& component : components) out.push_back(component->name());
  return out;
}

TEST(TokenEstimate, CountsCodePointsByFourWithAMinimumOfOne) {
  struct Case {
    std::string text;
    std::int64_t tokens;
  };
  for (const auto& c : {Case{"", 1}, Case{"1234567", 1}, Case{"12345678", 2},
                        Case{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 2},
                        Case{std::string(4000, 'x'), 1000}}) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(estimate_token_count(c.text), c.tokens);
  }
  Fixed nothing("n", 1, std::nullopt);
  Fixed empty("e", 1, "");
  EXPECT_EQ(nothing.estimate_tokens({}), 0);
  EXPECT_EQ(empty.estimate_tokens({}), 1);
}

TEST(ComponentRegistry, ListsByPriorityKeepingFirstRegistrationOrder) {
  PromptComponentRegistry registry;
  EXPECT_TRUE(registry.all().empty());
  registry.register_(std::make_shared<Fixed>("A", 50, "a"));
  registry.register_(std::make_shared<Fixed>("B", 10, "b"));
  registry.register_(std::make_shared<Fixed>("C", 50, "c"));
  EXPECT_EQ(names(registry.all()), (std::vector<std::string>{"B", "A", "C"}));

  auto replacement = std::make_shared<Fixed>("A", 50, "a2");
  registry.register_(replacement);
  EXPECT_EQ(names(registry.all()), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(registry.get("A"), replacement);

  registry.unregister("A");
  registry.unregister("never");
  EXPECT_EQ(registry.get("A"), nullptr);
  registry.register_(replacement);
  EXPECT_EQ(names(registry.all()), (std::vector<std::string>{"B", "C", "A"}));
}

TEST(ComponentRegistry, FiltersByExactCapability) {
  PromptComponentRegistry registry;
  registry.register_(
      std::make_shared<Fixed>("late", 90, "x", std::vector<std::string>{"rag", "chat"}));
  registry.register_(std::make_shared<Fixed>("any", 50, "x"));
  registry.register_(std::make_shared<Fixed>("other", 10, "x", std::vector<std::string>{"rag"}));
  registry.register_(std::make_shared<Fixed>("case", 10, "x", std::vector<std::string>{"Chat"}));
  registry.register_(std::make_shared<Fixed>("none", 10, "x", std::vector<std::string>{}));
  registry.register_(std::make_shared<Fixed>("blank", 20, "x", std::vector<std::string>{""}));
  EXPECT_EQ(names(registry.list_for_capability("chat")), (std::vector<std::string>{"any", "late"}));
  EXPECT_EQ(names(registry.list_for_capability("")), (std::vector<std::string>{"blank", "any"}));
}

TEST(Composer, OrdersSectionsBySegmentPriorityAndRecordsEveryRenderedComponent) {
  auto registry = std::make_shared<PromptComponentRegistry>();
  registry->register_(std::make_shared<Fixed>("first", 10, "A", std::nullopt, true, 90));
  registry->register_(std::make_shared<Fixed>("silent", 15, std::nullopt));
  registry->register_(std::make_shared<Fixed>("empty", 20, ""));
  registry->register_(std::make_shared<Fixed>("second", 30, "B"));
  registry->register_(
      std::make_shared<Fixed>("chat_only", 40, "C", std::vector<std::string>{"chat"}));
  PromptComposer composer(registry);

  auto [raw, sources] = composer.compose_now({}, std::string("rag"));
  EXPECT_EQ(raw.content, "\n\nB\n\nA");
  EXPECT_EQ(raw.segment_count, 3);
  EXPECT_EQ(raw.token_estimate, 3);
  EXPECT_TRUE(raw.messages.empty());
  EXPECT_EQ(sources.keys(), (std::vector<std::string>{"first", "empty", "second"}));
  EXPECT_EQ(sources.at("second").content_hash, content_hash("B"));

  for (const std::optional<std::string>& capability :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    EXPECT_EQ(composer.compose_now({}, capability).first.segment_count, 4);
  }
  auto empty = PromptComposer(std::make_shared<PromptComponentRegistry>()).compose_now({}, {});
  EXPECT_EQ(empty.first, (RawPrompt{}));
  EXPECT_EQ(empty.second.size(), 0u);
}

TEST(Composer, DropsRepeatedTextsUnlessDeduplicationIsOff) {
  auto registry = std::make_shared<PromptComponentRegistry>();
  registry->register_(std::make_shared<Fixed>("one", 10, "same text"));
  registry->register_(std::make_shared<Fixed>("two", 20, "same text"));
  registry->register_(std::make_shared<Fixed>("three", 30, "other"));

  auto [raw, sources] = PromptComposer(registry).compose_now({}, {});
  EXPECT_EQ(raw.content, "same text\n\nother");
  EXPECT_EQ(raw.segment_count, 2);
  EXPECT_EQ(raw.token_estimate, 3);
  EXPECT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources.at("one").content_hash, sources.at("two").content_hash);

  auto kept = PromptComposer(registry, CompositionConfig{.separator = "|",
                                                         .max_components = 1,
                                                         .enable_deduplication = false})
                  .compose_now({}, {});
  EXPECT_EQ(kept.first.content, "same text|same text|other");
  EXPECT_EQ(kept.first.token_estimate, 5);
}

TEST(Composer, FailingRequiredComponentAbortsAndOptionalOneIsSkippedWithAWarning) {
  auto registry = std::make_shared<PromptComponentRegistry>();
  auto optional_failure = std::make_shared<Fixed>("flaky", 10, "<raise>", std::nullopt, false);
  auto kept = std::make_shared<Fixed>("kept", 20, "K");
  registry->register_(optional_failure);
  registry->register_(kept);
  {
    logging::LogCapture capture;
    auto [raw, sources] = PromptComposer(registry).compose_now({}, {});
    EXPECT_EQ(raw.content, "K");
    EXPECT_FALSE(sources.contains("flaky"));
    EXPECT_EQ(test_support::messages_from(capture, "korvel.runtime.prompt.composer"),
              (std::vector<std::string>{"Non-required component 'flaky' failed: boom"}));
  }

  auto later = std::make_shared<Fixed>("later", 30, "L");
  registry->register_(std::make_shared<Fixed>("alpha", 25, "<raise>"));
  registry->register_(later);
  try {
    PromptComposer(registry).compose_now({}, {});
    FAIL() << "expected CompositionError";
  } catch (const CompositionError& error) {
    EXPECT_STREQ(error.what(), "Required component 'alpha' failed: boom");
    EXPECT_EQ(error.code(), "COMPOSITION_ERROR");
    EXPECT_EQ(error.component(), "alpha");
  }
  EXPECT_EQ(later->asked, 0);
}

TEST(BundleBuilder, CarriesTheRawPromptAndNeutralPlaceholders) {
  SourceMap sources;
  sources.insert_or_assign("user_prompt", SourceEntry{.component = "user_prompt"});
  sources.insert_or_assign("system_prompt", SourceEntry{.component = "system_prompt"});
  sources.insert_or_assign("user_prompt",
                           SourceEntry{.component = "user_prompt", .token_estimate = 9});
  RawPrompt raw{.content = "text", .segment_count = 5, .token_estimate = 7};
  PromptContext context{.safety = SafetyContext{.rules = {{}}}};
  PromptBundle bundle = BundleBuilder().build(raw, sources, context, {"normalize"}, {});
  EXPECT_EQ(bundle.final_prompt, "text");
  EXPECT_EQ(bundle.component_count, 5);
  EXPECT_EQ(bundle.components_used, (std::vector<std::string>{"user_prompt", "system_prompt"}));
  EXPECT_EQ(bundle.source_mapping.at("user_prompt").token_estimate, 9);
  EXPECT_EQ(bundle.token_estimation, (TokenEstimation{.total_tokens = 7}));
  EXPECT_EQ(bundle.context_summary, ContextSummary{});
  EXPECT_EQ(bundle.transformers_applied, (std::vector<std::string>{"normalize"}));
  EXPECT_TRUE(bundle.validation_passed);
  EXPECT_TRUE(bundle.validation_warnings.empty());
  EXPECT_EQ(bundle.composition_time_ms, 0.0);
  EXPECT_FALSE(bundle.optimization_impact);
  EXPECT_EQ(bundle.extensions, Value::object());
}

TEST(PromptErrors, FixTheirCodesMessagesAndDetails) {
  struct Case {
    std::string name;
    PromptRuntimeError error;
    std::string code;
    std::string message;
    Value details;
  };
  const Case cases[] = {
      {"root", PromptRuntimeError("m"), "UNKNOWN_ERROR", "m", Value::object()},
      {"composition bare", CompositionError("m"), "COMPOSITION_ERROR", "m", Value::object()},
      {"composition empty name", CompositionError("m", ""), "COMPOSITION_ERROR", "m",
       Value::object()},
      {"composition", CompositionError("m", "c"), "COMPOSITION_ERROR", "m", {{"component", "c"}}},
      {"validation",
       ValidationError("m"),
       "VALIDATION_ERROR",
       "m",
       {{"validator", nullptr}, {"severity", "error"}}},
      {"transformation",
       TransformationError("m", "t"),
       "TRANSFORMATION_ERROR",
       "m",
       {{"transformer", "t"}}},
      {"optimization",
       OptimizationError("m", "o"),
       "OPTIMIZATION_ERROR",
       "m",
       {{"optimizer", "o"}}},
      {"collection",
       ContextCollectionError("m", "s"),
       "CONTEXT_COLLECTION_ERROR",
       "m",
       {{"source", "s"}}},
      {"token limit",
       TokenLimitExceededError(120, 100),
       "TOKEN_LIMIT_EXCEEDED",
       "Token limit exceeded: 120 > 100",
       {{"token_count", 120}, {"limit", 100}}},
      {"empty", EmptyPromptError(), "EMPTY_PROMPT", "Prompt is empty after composition",
       Value::object()},
      {"missing",
       MissingComponentError(""),
       "MISSING_COMPONENT",
       "Required component '' is missing",
       {{"component", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(std::string(c.error.what()), c.message);
    EXPECT_EQ(c.error.details(), c.details);
  }
  EXPECT_EQ(CompositionError("m", "").component(), "");
  EXPECT_THROW(throw MissingComponentError("x"), KorvelError);
}

}  // namespace
}  // namespace korvel::runtime::prompt
