#include <gtest/gtest.h>

#include <limits>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/planning/query/llm.hpp"
#include "support/cancel_after.hpp"
#include "support/log_records.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::planning::query {
namespace {

using Texts = std::vector<std::string>;
constexpr const char* LOGGER = "korvel.runtime.planning.query.llm";
constexpr const char* WARNING = "LLM planner failed, falling back to defaults: ";

const std::string INSTRUCTION =
    "You are a query analysis engine. Given a user query, return a JSON object with exactly these "
    "fields:\n"
    "- \"intent\": one of \"search\", \"summarize\", \"compare\", \"verify\", \"retrieve\"\n"
    "- \"rewritten\": a rewritten version of the query optimized for retrieval (add synonyms, "
    "expand abbreviations, disambiguate)\n"
    "- \"entities\": list of named entities found in the query\n"
    "- \"concepts\": list of key concepts/topics\n";
const std::string DECOMPOSE =
    "- \"sub_queries\": list of 1-N self-contained sub-questions the query should be split into "
    "for separate retrieval; [] if the query is atomic\n";
const std::string CLOSING =
    "- \"confidence\": float 0.0-1.0 indicating how confident you are in the intent "
    "classification\n"
    "\n"
    "Return ONLY valid JSON, no markdown, no explanation.";

QueryPlan fallback(const std::string& query) {
  return {.original = query,
          .rewritten = query,
          .intent = IntentType::SEARCH,
          .confidence = 0.5,
          .metadata = Value{{"planner", "llm_fallback"}}};
}

struct Planned {
  QueryPlan plan;
  std::vector<std::string> warnings;
  std::vector<std::string> prompts;
};

Planned plan_with(std::optional<std::string> reply, LLMQueryPlannerOptions options = {},
                  Value context = nullptr, const std::string& query = " Compare A and B ") {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {std::move(reply)};
  LLMQueryPlanner planner(provider, options);
  logging::LogCapture capture;
  QueryPlan plan = async::run(planner.plan(query, std::move(context)));
  for (const Value& opts : provider->options) EXPECT_EQ(opts, Value::object());
  return {std::move(plan), test_support::messages_from(capture, LOGGER), provider->prompts};
}

TEST(LLMQueryPlannerTest, ThePromptIsTheInstructionTheQueryAndTheContext) {
  const std::string plain = INSTRUCTION + CLOSING + "\n\nQuery:  Compare A and B ";
  EXPECT_EQ(plan_with("{}").prompts, Texts{plain});
  EXPECT_EQ(plan_with("{}", {}, Value::object()).prompts, Texts{plain});
  EXPECT_EQ(plan_with("{}", {.decompose = true}, Value{{"lang", "de"}, {"city", "Zürich"}}).prompts,
            Texts{INSTRUCTION + DECOMPOSE + CLOSING +
                  "\n\nQuery:  Compare A and B \nContext: {\"lang\": \"de\", \"city\": "
                  "\"Z\\u00fcrich\"}"});
}

TEST(LLMQueryPlannerTest, RepliesBecomePlans) {
  const Planned full = plan_with(
      R"( {"intent": "compare", "rewritten": "A versus B", "entities": ["A", "B"],
           "concepts": ["comparison"], "confidence": 0.9, "sub_queries": ["a?"]} )");
  EXPECT_EQ(full.plan, (QueryPlan{.original = " Compare A and B ",
                                  .rewritten = "A versus B",
                                  .intent = IntentType::COMPARE,
                                  .entities = {"A", "B"},
                                  .concepts = {"comparison"},
                                  .confidence = 0.9,
                                  .metadata = Value{{"planner", "llm"}}}));
  EXPECT_TRUE(full.warnings.empty());

  struct Case {
    std::string reply;
    std::string intent;
    std::string rewritten;
    double confidence;
  };
  const std::vector<Case> cases{
      {"{}", "search", " Compare A and B ", 0.8},
      {R"({"intent": "Compare"})", "search", " Compare A and B ", 0.8},
      {R"({"intent": "translate", "rewritten": ""})", "search", "", 0.8},
      {R"({"intent": 3, "confidence": "0.7"})", "search", " Compare A and B ", 0.7},
      {R"({"intent": "verify", "confidence": 1.5})", "verify", " Compare A and B ", 1.5},
      {R"({"confidence": true})", "search", " Compare A and B ", 1.0},
      {R"({"confidence": " 0.9 "})", "search", " Compare A and B ", 0.9},
      {R"({"confidence": 0})", "search", " Compare A and B ", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Planned planned = plan_with(c.reply);
    EXPECT_EQ(planned.plan.intent, c.intent);
    EXPECT_EQ(planned.plan.rewritten, c.rewritten);
    EXPECT_EQ(planned.plan.confidence, c.confidence);
    EXPECT_EQ(planned.plan.metadata, (Value{{"planner", "llm"}}));
    EXPECT_TRUE(planned.warnings.empty());
  }
}

TEST(LLMQueryPlannerTest, SubQueriesOnlyWhenDecomposingCutToTheLimit) {
  const std::string six = R"({"sub_queries": ["1", "2", "3", "4", "5", "6"]})";
  struct Case {
    std::string reply;
    LLMQueryPlannerOptions options;
    Texts sub_queries;
  };
  const std::vector<Case> cases{
      {six, {}, {}},
      {six, {.decompose = true}, {"1", "2", "3", "4"}},
      {R"({"sub_queries": [" ", "a ", "", "b", "c", "d", "e"]})",
       {.decompose = true},
       {"a", "b", "c", "d"}},
      {R"({"sub_queries": [1, true, null, [2], {"k": "v"}, ""]})",
       {.decompose = true, .max_subqueries = 9},
       {"1", "True", "None", "[2]", "{'k': 'v'}"}},
      {R"({"sub_queries": "a, b"})", {.decompose = true}, {}},
      {R"({"sub_queries": null})", {.decompose = true}, {}},
      {six, {.decompose = true, .max_subqueries = 0}, {}},
      {six, {.decompose = true, .max_subqueries = -2}, {"1", "2", "3", "4"}},
      {six, {.decompose = true, .max_subqueries = -9}, {}},
      {six, {.decompose = true, .max_subqueries = std::numeric_limits<std::int64_t>::min()}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(plan_with(c.reply, c.options).plan.sub_queries, c.sub_queries);
  }
}

TEST(LLMQueryPlannerTest, UnusableRepliesFallBackWithOneWarning) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const std::vector<Case> cases{
      {"```json\n{\"intent\": \"compare\"}\n```", "Expecting value: line 1 column 1 (char 0)"},
      {"Here you go: {}", "Expecting value: line 1 column 1 (char 0)"},
      {"[\"compare\"]", "the reply must be a JSON object, got list"},
      {R"({"confidence": "high"})", "could not convert string to float: 'high'"},
      {R"({"confidence": null})", ""},
      {R"({"rewritten": 5})", "reply member 'rewritten' must be a text, got int"},
      {R"({"rewritten": null})", "reply member 'rewritten' must be a text, got NoneType"},
      {R"({"entities": "A"})", "reply member 'entities' must be a list of texts, got str"},
      {R"({"concepts": ["a", 1]})", "reply member 'concepts' must be a list of texts, holds int"},
      {std::string(70, '[') + std::string(70, ']'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Planned planned = plan_with(c.reply, {.decompose = true});
    EXPECT_EQ(planned.plan, fallback(" Compare A and B "));
    ASSERT_EQ(planned.warnings.size(), 1u);
    EXPECT_TRUE(planned.warnings[0].starts_with(WARNING)) << planned.warnings[0];
    if (!c.error.empty()) EXPECT_EQ(planned.warnings[0], WARNING + c.error);
  }
}

TEST(LLMQueryPlannerTest, ProviderAndContextFailuresFallBackWithoutLoggingTheContext) {
  const Value secret{{"account", "hunter2"}};
  const Planned offline = plan_with(std::nullopt, {.decompose = true}, secret);
  EXPECT_EQ(offline.plan, fallback(" Compare A and B "));
  EXPECT_EQ(offline.warnings, Texts{std::string(WARNING) + "model offline"});

  // A context without a JSON form fails before the model is asked.
  const Planned unwritable =
      plan_with("{}", {}, Value{{"name", "bad \xff"}, {"account", "hunter2"}});
  EXPECT_EQ(unwritable.plan, fallback(" Compare A and B "));
  EXPECT_TRUE(unwritable.prompts.empty());
  ASSERT_EQ(unwritable.warnings.size(), 1u);

  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {std::nullopt};
  LLMQueryPlanner planner(provider);
  logging::LogCapture capture;
  async::run(planner.plan("q", secret));
  const auto records = test_support::records_from(capture, LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::WARNING);
  EXPECT_EQ(records[0].message.find("hunter2"), std::string::npos);
  EXPECT_EQ(records[0].extra.dump().find("hunter2"), std::string::npos);

  EXPECT_THROW(LLMQueryPlanner(nullptr), TypeError);
}

class HangingProvider : public test_support::ScriptedProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_await async::sleep(3'600'000.0);
    co_return "{}";
  }
};

async::Task<bool> cancel_a_plan(LLMQueryPlanner& planner) {
  return test_support::cancelled_after(planner.plan("q"), 10.0);
}

TEST(LLMQueryPlannerTest, CancellationIsNeverAFallback) {
  LLMQueryPlanner planner(std::make_shared<HangingProvider>());
  logging::LogCapture capture;
  EXPECT_TRUE(async::run(cancel_a_plan(planner), {.virtual_time = true}));
  EXPECT_TRUE(test_support::records_from(capture, LOGGER).empty());
}

}  // namespace
}  // namespace korvel::runtime::planning::query
