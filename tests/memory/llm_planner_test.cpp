#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "memory/support/scripted_provider.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancelling_provider.hpp"
#include "support/silent_provider.hpp"

namespace korvel::memory {
namespace {

using testing::ScriptedProvider;

MemoryPlan ask(std::string reply, Value context = Value(), std::string question = "q") {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->replies = {std::move(reply)};
  LLMPlanner planner(provider);
  return async::run(planner.plan(std::move(question), std::move(context)));
}

TEST(LLMPlanner, PromptAndEmptyReply) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->replies = {"{}", "{}"};
  LLMPlanner planner(provider);
  const MemoryPlan plan = async::run(planner.plan("Who?", Value{{"b", "é"}, {"a", 1}}));
  EXPECT_TRUE(
      provider->prompts[0].ends_with("\n\nContext: {\"b\": \"\\u00e9\", \"a\": 1}\n\nWho?"));
  EXPECT_TRUE(provider->prompts[0].starts_with(
      "You are a memory retrieval planner. Analyze the user question and produce a JSON memory "
      "plan.\n\nReturn ONLY a JSON object with these fields:\n- strategy: \"keyword\" |"));
  EXPECT_EQ(provider->options[0], (Value{{"temperature", 0.0}, {"max_tokens", 500}}));
  async::run(planner.plan("", Value()));
  EXPECT_TRUE(provider->prompts[1].ends_with("Context: {}"));

  MemoryPlan expected{.query = "q", .top_k = std::nullopt};
  EXPECT_EQ(ask("{}"), expected);
  EXPECT_EQ(plan.filters, (Value{{"b", "é"}, {"a", 1}}));
}

TEST(LLMPlanner, ReplyFields) {
  const MemoryPlan prose =
      ask("Here you go: {\"strategy\": \"semantic\", \"entities\": [\"Ada\"]} hope it helps");
  EXPECT_EQ(prose.strategy, StrategyType::SEMANTIC);
  EXPECT_EQ(prose.entities, std::vector<std::string>{"Ada"});
  EXPECT_EQ(ask(R"({"strategy": "rrf", "intent": "track"})").strategy, StrategyType::KEYWORD);
  EXPECT_EQ(ask(R"({"intent": "track"})").intent, IntentType::TRACK);
  EXPECT_EQ(ask(R"({"types": ["fact", "event", "fact"]})").types,
            (std::vector{MemoryType::FACT, MemoryType::FACT}));
  EXPECT_EQ(ask(R"({"types": ["event"]})").types.size(), 12u);
  EXPECT_EQ(ask(R"({"temporal": {"within_days": 7}})").temporal,
            (TemporalConstraint{.within_days = 7}));
  EXPECT_EQ(ask(R"({"temporal": "soon"})").temporal, TemporalConstraint{});
  EXPECT_EQ(ask(R"({"query": "  tea  "})").query, "tea");
  EXPECT_EQ(ask(R"({"query": "   "})").query, "q");
  EXPECT_EQ(ask(R"({"budget": 300})").budget, 300);
  EXPECT_EQ(ask(R"({"min_score": null})", {{"min_score", 0.3}}).min_score, std::nullopt);
  EXPECT_EQ(ask(R"({})", {{"min_score", 0.3}}).min_score, 0.3);

  struct Case {
    std::string reply;
    Value context;
    std::optional<std::int64_t> top_k, fetch_k;
  };
  for (const Case& c :
       {Case{R"({"top_k": 50})", {{"top_k", 5}}, 5, 20},
        Case{R"({"top_k": 50})", {{"top_k", 0}}, 0, 20},
        Case{R"({})", {{"top_k", 10}, {"fetch_k", 7}}, 10, 7},
        Case{R"({"top_k": 12})", Value(), 12, 48}, Case{R"({"top_k": 12.0})", Value(), {}, {}},
        Case{R"({"top_k": "12"})", Value(), {}, {}}}) {
    SCOPED_TRACE(c.reply + c.context.dump());
    const MemoryPlan plan = ask(c.reply, c.context);
    EXPECT_EQ(plan.top_k, c.top_k);
    EXPECT_EQ(plan.fetch_k, c.fetch_k);
  }

  // The caller's filters scope the search: the reply adds keys, never replaces or sets a tenant.
  EXPECT_EQ(ask(R"({"filters": {"tenant": "b", "customer_id": "c", "top_k": 1}})",
                {{"tenant", "a"}, {"top_k", 5}})
                .filters,
            (Value{{"tenant", "a"}, {"top_k", 5}, {"customer_id", "c"}}));
  EXPECT_EQ(ask(R"({"filters": {"tenant": "b", "customer_id": "evil"}})", {{"customer_id", "mine"}})
                .filters,
            (Value{{"customer_id", "mine"}}));
}

TEST(LLMPlanner, FallsBackWithOneWarningPerInstance) {
  const logging::LogCapture capture;
  const MemoryPlan rule = MemoryRulePlanner().plan_now("q", {{"top_k", 3}});
  struct Case {
    std::optional<std::string> reply;
    std::string reason;
  };
  for (const Case& c :
       {Case{"no braces here", "the response contained no JSON object"},
        Case{R"({"a": 1} and {"b": 2})", "the response JSON would not parse ("},
        Case{std::nullopt, "RuntimeError: model offline"},
        Case{R"({"filters": null})", "TypeError: "}, Case{R"({"types": 3})", "TypeError: "},
        Case{R"({"strategy": ["x"]})", "TypeError: "}}) {
    SCOPED_TRACE(c.reason);
    auto provider = std::make_shared<ScriptedProvider>();
    provider->replies = {c.reply, c.reply};
    LLMPlanner planner(provider, true);
    EXPECT_EQ(async::run(planner.plan("q", {{"top_k", 3}})), rule);
    EXPECT_EQ(async::run(planner.plan("q", {{"top_k", 3}})), rule);
    const auto warnings = test_support::messages_from(capture, "korvel.memory.planner");
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("fell back to the rule planner: " + c.reason),
              std::string::npos);
  }
  EXPECT_EQ(test_support::messages_from(capture, "korvel.memory.planner").size(), 6u);

  auto provider = std::make_shared<ScriptedProvider>();
  LLMPlanner planner(provider);
  EXPECT_THROW(async::run(planner.plan("q", Value::array())), TypeError);
  EXPECT_TRUE(provider->prompts.empty());
}

// Nobody cancelled the planning: the model call's own CancelledError falls back to the rule
// planner like any failed call. A cancel of the caller passes.
TEST(LLMPlanner, ACallsOwnCancelFallsBackTheCallersCancelPasses) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    const logging::LogCapture capture;
    auto provider = std::make_shared<test_support::OwnCancellingProvider>();
    provider->replies = {std::nullopt};
    LLMPlanner planner(provider);
    EXPECT_EQ(
        async::run(test_support::by_caller(handled_before, planner.plan("q", {{"top_k", 3}}))),
        MemoryRulePlanner().plan_now("q", {{"top_k", 3}}));
    const auto warnings = test_support::messages_from(capture, "korvel.memory.planner");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("fell back to the rule planner: CancelledError: "),
              std::string::npos);

    LLMPlanner waiting(std::make_shared<test_support::SilentProvider>());
    EXPECT_TRUE(
        async::run(test_support::cancelled_after(
                       test_support::by_caller(handled_before, waiting.plan("q", Value())), 10.0),
                   {.virtual_time = true}));
    EXPECT_EQ(test_support::messages_from(capture, "korvel.memory.planner").size(), 1u);
  }
}

TEST(LLMPlanner, AgainstChatCompletionsPeer) {
  test_support::peers::ChatCompletionsPeer peer("sk-1");
  peer.push({.body = R"({"choices": [{"message": {"content": "Sure: {\"strategy\": \"hybrid\", )"
                     R"(\"concepts\": [\"pricing\"], \"top_k\": 3}"}}]})"});
  peer.push({.status = 500, .body = R"({"error": {"message": "down"}})"});
  providers::OpenAICompatibleOptions options;
  options.api_key = "sk-1";
  options.base_url = peer.base_url() + "/";
  options.max_retries = 1;
  LLMPlanner planner(std::make_shared<providers::OpenAICompatibleProvider>(std::move(options)));
  const MemoryPlan plan = async::run(planner.plan("pricing?", {{"tenant", "t1"}}));
  EXPECT_EQ(plan.strategy, StrategyType::HYBRID);
  EXPECT_EQ(plan.concepts, std::vector<std::string>{"pricing"});
  EXPECT_EQ(plan.top_k, 3);
  const Value body = peer.requests().at(0).json();
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 500);
  EXPECT_EQ(async::run(planner.plan("pricing?", {{"tenant", "t1"}})),
            MemoryRulePlanner().plan_now("pricing?", {{"tenant", "t1"}}));
}

}  // namespace
}  // namespace korvel::memory
