#include "korvel/rag/expansion.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "model_warnings.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

using Texts = std::vector<std::string>;

constexpr const char* LOGGER = "korvel.rag.expansion";

Texts expand_with(QueryExpander& expander, test_support::ScriptedProvider& provider,
                  std::optional<std::string> reply, const std::string& query) {
  provider.replies = {std::move(reply)};
  provider.prompts.clear();
  provider.options.clear();
  return async::run(expander.expand(query));
}

TEST(MultiQueryExpander, KeepsNewLinesWithoutTheirListMarker) {
  struct Case {
    std::string reply;
    std::int64_t num_queries;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"1. warranty terms\n2) WARRANTY Terms\n\n- repair coverage\n\u2022 guarantee length",
       3,
       {"warranty terms", "repair coverage", "guarantee length"}},
      {"a\nb\nc\nd", 2, {"a", "b"}},
      {"  X200 Warranty \nx200 warranty\na\nb", 2, {"a", "b"}},
      {"3.5 percent\n(1) first\n1. - second\n\"quoted\"",
       10,
       {"5 percent", "(1) first", "- second", "\"quoted\""}},
      {"\u0663) eastern digits\r\nsame\rSAME", 10, {"eastern digits", "same"}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto provider = std::make_shared<test_support::ScriptedProvider>();
    MultiQueryExpander expander(provider, {.num_queries = c.num_queries});
    EXPECT_EQ(expand_with(expander, *provider, c.reply, "x200 warranty"), c.expected);
    ASSERT_EQ(provider->prompts.size(), 1u);
    EXPECT_EQ(provider->prompts[0],
              "Generate " + std::to_string(c.num_queries) +
                  " alternative search queries that rephrase the question below to improve "
                  "retrieval recall. Output ONE query per line, with no numbering, bullets, or "
                  "extra commentary.\n\nQuestion: x200 warranty");
    EXPECT_EQ(provider->options[0], Value::object());
  }
  for (std::int64_t count : {0, -1}) {
    auto provider = std::make_shared<test_support::ScriptedProvider>();
    MultiQueryExpander expander(provider, {.num_queries = count});
    EXPECT_EQ(async::run(expander.expand("q")), Texts{});
    EXPECT_TRUE(provider->prompts.empty());
  }
}

TEST(SingleTextExpanders, AnswerTheirTextUnlessBlankOrTheQuery) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  HyDEExpander hyde(provider);
  StepBackExpander step_back(provider);
  struct Case {
    QueryExpander* expander;
    std::string reply;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {&hyde,
       "\n  The X200 carries a two-year warranty.\nIt covers parts.  \n",
       {"The X200 carries a two-year warranty.\nIt covers parts."}},
      {&hyde, "- 1. a marked passage", {"- 1. a marked passage"}},
      {&hyde, "  X200 {WARRANTY} ", {}},
      {&hyde, " \n ", {}},
      {&step_back,
       "\n\n  What do product warranties cover? \nA second line",
       {"What do product "
        "warranties "
        "cover?"}},
      {&step_back, "1. What is a warranty?", {"1. What is a warranty?"}},
      {&step_back, "x200 {warranty}\nanother", {}},
      {&step_back, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(expand_with(*c.expander, *provider, c.reply, "x200 {warranty}"), c.expected);
  }
  EXPECT_EQ(expand_with(hyde, *provider, "p", "x200 {warranty}"), Texts{"p"});
  EXPECT_EQ(provider->prompts[0],
            "Write a short, factual passage that would directly answer the question below, as if "
            "quoted from a relevant document. Output only the passage.\n\nQuestion: x200 "
            "{warranty}");
  EXPECT_EQ(expand_with(step_back, *provider, "p", "x200 {warranty}"), Texts{"p"});
  EXPECT_EQ(provider->prompts[0],
            "Write a single more general 'step-back' question whose answer gives useful "
            "background for answering the specific question below. Output only the question, on "
            "one line.\n\nQuestion: x200 {warranty}");
  EXPECT_EQ(provider->options[0], Value::object());
}

TEST(QueryExpanders, AFailedCallIsNoTextsAndOneWarning) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  MultiQueryExpander multi(provider);
  HyDEExpander hyde(provider);
  StepBackExpander step_back(provider);
  const std::vector<std::pair<QueryExpander*, std::string>> cases = {
      {&multi, "multi-query expansion failed"},
      {&hyde, "HyDE expansion failed"},
      {&step_back, "step-back expansion failed"},
  };
  for (const auto& [expander, message] : cases) {
    SCOPED_TRACE(message);
    logging::LogCapture capture;
    EXPECT_EQ(expand_with(*expander, *provider, std::nullopt, "q"), Texts{});
    test::expect_model_warnings(capture, LOGGER, 1, message);
  }
  EXPECT_THROW(MultiQueryExpander(nullptr), TypeError);
  EXPECT_THROW(HyDEExpander(nullptr), TypeError);
  EXPECT_THROW(StepBackExpander(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::rag
