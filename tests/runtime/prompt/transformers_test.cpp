#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/logging/capture.hpp"
#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"
#include "korvel/runtime/prompt/transformers/pipeline.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::prompt {
namespace {

// Appends its tag; may be limited to capabilities, may fail in `transform` or `should_apply`.
class Tagger : public PromptTransformer {
 public:
  Tagger(std::string name, std::int64_t priority,
         std::optional<std::vector<std::string>> capabilities = std::nullopt,
         std::string failure = "")
      : name_(std::move(name)),
        priority_(priority),
        capabilities_(std::move(capabilities)),
        failure_(std::move(failure)) {}
  std::string name() const override { return name_; }
  std::int64_t priority() const override { return priority_; }
  std::optional<std::vector<std::string>> applicable_capabilities() const override {
    return capabilities_;
  }
  std::string transform(const std::string& prompt, const PromptContext&) const override {
    if (failure_ == "transform") throw std::runtime_error("bad rewrite");
    if (failure_ == "unchanged") return prompt;
    return prompt + "+" + name_;
  }
  bool should_apply(const PromptContext& context) const override {
    if (failure_ == "should_apply") throw std::runtime_error("bad check");
    return PromptTransformer::should_apply(context);
  }

 private:
  std::string name_;
  std::int64_t priority_;
  std::optional<std::vector<std::string>> capabilities_;
  std::string failure_;
};

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(NormalizeTransformer, ShortensRunsOfLineFeedsAndSpacesAndTrims) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\n\nb", "a\n\nb"},
      {"a   b", "a b"},
      {"a\t\tb", "a\t\tb"},
      {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
      {"a\n \n \n b", "a\n \n \n b"},
      {" \t\na b\n\u00a0", "a b"},
      {"abcdefg  hijklmn   o", "abcdefg hijklmn o"},
      {"1234567\n\n\n8", "1234567\n\n8"},
      {"x                    ", "x"},
      {std::string(100, '\t') + "a  b" + repeat("\u3000", 40), "a b"},
      {" \n\t ", ""},
  };
  NormalizeTransformer normalize;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize.transform(c.in, {}), c.out);
  }
}

TEST(TransformerPipeline, RunsApplicableTransformersInPriorityOrder) {
  auto registry = std::make_shared<PromptTransformerRegistry>();
  PromptTransformerPipeline pipeline(registry);
  EXPECT_EQ(pipeline.transform_now("p", {}, {}),
            (std::pair<std::string, std::vector<std::string>>{"p", {}}));

  registry->register_(std::make_shared<Tagger>("b", 20));
  registry->register_(std::make_shared<Tagger>("a", 10));
  registry->register_(std::make_shared<Tagger>("c", 20));
  registry->register_(std::make_shared<Tagger>("rag", 30, std::vector<std::string>{"rag"}));
  registry->register_(std::make_shared<Tagger>("all", 40, std::vector<std::string>{}));
  registry->register_(std::make_shared<Tagger>("same", 50, std::nullopt, "unchanged"));

  auto run = [&](std::optional<std::string> context_capability,
                 std::optional<std::string> argument) {
    return pipeline.transform_now("p", PromptContext{.capability = context_capability}, argument);
  };
  EXPECT_EQ(run(std::nullopt, std::nullopt).first, "p+a+b+c+all");
  EXPECT_EQ(run("rag", std::nullopt).second,
            (std::vector<std::string>{"a", "b", "c", "rag", "all"}));
  EXPECT_EQ(run("rag", "rag").first, "p+a+b+c+rag");
  EXPECT_EQ(run("chat", "").first, "p+a+b+c+all");

  registry->register_(std::make_shared<Tagger>("b", 20));
  EXPECT_EQ(run(std::nullopt, std::nullopt).first, "p+a+b+c+all");
  registry->unregister("b");
  registry->unregister("never");
  registry->register_(std::make_shared<Tagger>("b", 20));
  EXPECT_EQ(run(std::nullopt, std::nullopt).first, "p+a+c+b+all");
}

TEST(TransformerPipeline, SkipsAFailingTransformWithAWarningButNotAFailingCheck) {
  auto registry = std::make_shared<PromptTransformerRegistry>();
  registry->register_(std::make_shared<Tagger>("broken", 10, std::nullopt, "transform"));
  registry->register_(std::make_shared<Tagger>("next", 20));
  PromptTransformerPipeline pipeline(registry);
  logging::LogCapture capture;
  EXPECT_EQ(pipeline.transform_now("p", {}, {}),
            (std::pair<std::string, std::vector<std::string>>{"p+next", {"next"}}));
  EXPECT_EQ(test_support::messages_from(capture, "korvel.runtime.prompt.transformers.pipeline"),
            (std::vector<std::string>{"Transformer broken failed: bad rewrite"}));

  registry->register_(std::make_shared<Tagger>("checker", 30, std::nullopt, "should_apply"));
  EXPECT_THROW(pipeline.transform_now("p", {}, {}), std::runtime_error);
}

}  // namespace
}  // namespace korvel::runtime::prompt
