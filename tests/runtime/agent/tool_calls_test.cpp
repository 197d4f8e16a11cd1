// The tool calls of the tool-calling loop: what the model is sent, how the calls of one turn run
// (concurrently, bounded, in the reply's order), and who may run which tool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/tool_fakes.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::agent::loops {
namespace {

using calling::ToolCallingLoop;
using calling::Toolset;
using test::reply;
using test::ScriptedChatModel;
using test::ScriptedTool;

AgentResult run_loop(ToolCallingLoop& loop, AgentRequest request, AgentContext context = {}) {
  return async::run(loop.execute(std::move(request), std::move(context)), {.virtual_time = true});
}

TEST(ToolCallingLoop, SendsInstructionsHistoryInputAndFeedsToolResultsBack) {
  auto model = std::make_shared<ScriptedChatModel>();
  auto store = std::make_shared<InMemoryConversationManager>();
  async::run(store->add_message("c1", Value{{"role", "assistant"}, {"content", "earlier"}}));
  auto lookup = std::make_shared<ScriptedTool>("lookup", Value{{"temp", 21}});
  ToolCallingLoop loop(model, {lookup}, store, nullptr, {"*"});
  model->script = {reply("checking", {{"lookup", Value{{"city", "Zürich"}}}}, {1, 2, 3}),
                   reply("21 degrees", {}, {4, 5, 9})};

  auto result = run_loop(loop,
                         {.name = "tool",
                          .input = "Weather?",
                          .metadata = Value{{"instructions", "Be brief."}, {"temperature", 0.1}}},
                         {.conversation_id = "c1"});

  EXPECT_EQ(result.output, "21 degrees");
  EXPECT_EQ(result.usage.total_input_tokens, 5);
  EXPECT_EQ(result.usage.total_tokens, 12);
  ASSERT_EQ(result.calls.size(), 1u);
  EXPECT_EQ(result.calls[0].arguments, R"({"city": "Z\u00fcrich"})");
  EXPECT_EQ(result.calls[0].result, (Value{{"temp", 21}}));  // a map stays a map
  EXPECT_EQ(lookup->calls, (std::vector<Value>{Value{{"city", "Zürich"}}}));

  ASSERT_EQ(model->sent.size(), 2u);
  EXPECT_EQ(model->sent[0], (std::vector<core::Message>{{.role = "system", .content = "Be brief."},
                                                        {.role = "assistant", .content = "earlier"},
                                                        {.role = "user", .content = "Weather?"}}));
  // A list the model kept is not changed by the turns after it.
  EXPECT_EQ(model->lists_kept[0].size(), 3u);
  const auto& second = model->sent[1];
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[3].role, "assistant");
  EXPECT_EQ(second[3].content, "checking");
  EXPECT_EQ(second[3].metadata, (Value{{"tool_calls",
                                        {Value{{"id", "call-1"},
                                               {"name", "lookup"},
                                               {"arguments", {{"city", "Zürich"}}},
                                               {"extras", nullptr}}}}}));
  EXPECT_EQ(second[4].role, "tool");
  EXPECT_EQ(second[4].content, "{'temp': 21}");
  EXPECT_EQ(second[4].metadata, (Value{{"tool_call_id", "call-1"}, {"tool_name", "lookup"}}));
  EXPECT_EQ(model->tools_sent[0]->at(0),
            (Value{{"name", "lookup"},
                   {"description", "the lookup tool"},
                   {"parameters", {{"type", "object"}, {"properties", Value::object()}}}}));
  EXPECT_EQ(model->choices_sent[0], "auto");
  EXPECT_EQ(model->options_sent[1], (Value{{"temperature", 0.1}}));
}

TEST(ToolCallingLoop, AnEmptyToolsetOffersNoTools) {
  auto model = std::make_shared<ScriptedChatModel>();
  ToolCallingLoop loop(model);
  model->script = {reply("hi")};
  run_loop(loop, {.input = "x"});
  EXPECT_FALSE(model->tools_sent[0].has_value());
  EXPECT_EQ(model->choices_sent[0], "auto");
}

TEST(ToolCallingLoop, ModelFailureLaterStillReportsWhatRan) {
  auto model = std::make_shared<ScriptedChatModel>();
  auto echo = std::make_shared<ScriptedTool>("echo", "pong");
  ToolCallingLoop loop(model, {echo}, nullptr, nullptr, {"*"});
  model->script = {reply(std::nullopt, {{"echo", Value::object()}}, {3, 4, 7}),
                   ScriptedChatModel::Failure{"quota"}};
  auto result = run_loop(loop, {.input = "x"});
  EXPECT_EQ(result.status, AgentStatus::ERROR);
  EXPECT_EQ(result.output, "quota");
  EXPECT_EQ(result.iterations, 2);
  ASSERT_EQ(result.calls.size(), 1u);
  EXPECT_EQ(result.calls[0].result, "pong");
  EXPECT_EQ(result.usage.total_tokens, 7);
}

// Three tools finishing in another order than asked; `log` is shared by the three.
struct Trio {
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  Toolset tools;
  Trio() {
    for (auto [name, delay] : {std::pair{"slow", 30.0}, {"fast", 10.0}, {"mid", 20.0}}) {
      auto tool = std::make_shared<ScriptedTool>(name, name, delay);
      tool->log = log;
      tools.push_back(tool);
    }
  }
};

TEST(ToolCallingLoop, CallsOfOneTurnRunTogetherAndKeepTheReplysOrder) {
  struct Case {
    Value limit;
    std::vector<std::string> log;
  };
  const std::vector<std::string> together = {"start slow", "start fast", "start mid",
                                             "end fast",   "end mid",    "end slow"};
  const std::vector<std::string> one_by_one = {"start slow", "end slow",  "start fast",
                                               "end fast",   "start mid", "end mid"};
  const std::vector<std::string> two_at_a_time = {"start slow", "start fast", "end fast",
                                                  "start mid",  "end slow",   "end mid"};
  const std::vector<Case> cases = {
      {nullptr, together}, {0, together},   {-1, together},     {true, together}, {2.5, together},
      {"2", together},     {1, one_by_one}, {2, two_at_a_time}, {3, together},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    Trio trio;
    auto model = std::make_shared<ScriptedChatModel>();
    model->script = {
        reply(std::nullopt,
              {{"slow", Value::object()}, {"fast", Value::object()}, {"mid", Value::object()}}),
        reply("done")};
    ToolCallingLoop loop(model, trio.tools, nullptr, nullptr, {"*"});
    auto result = run_loop(loop, {.input = "x", .metadata = {{"max_tool_concurrency", c.limit}}});

    EXPECT_EQ(*trio.log, c.log);
    ASSERT_EQ(result.calls.size(), 3u);
    EXPECT_EQ(result.calls[0].result, "slow");
    EXPECT_EQ(result.calls[1].result, "fast");
    EXPECT_EQ(result.calls[2].result, "mid");
    const auto& tool_messages = model->sent[1];
    EXPECT_EQ(tool_messages[2].metadata["tool_name"], "slow");
    EXPECT_EQ(tool_messages[3].metadata["tool_name"], "fast");
    EXPECT_EQ(tool_messages[4].metadata["tool_name"], "mid");
  }
}

TEST(ToolCallingLoop, StreamHandsOutToolCallsInTheReplysOrder) {
  Trio trio;
  auto model = std::make_shared<ScriptedChatModel>();
  model->script = {
      reply("not shown",
            {{"slow", Value::object()}, {"fast", Value::object()}, {"mid", Value::object()}}),
      reply("done")};
  ToolCallingLoop loop(model, trio.tools, nullptr, nullptr, {"*"});
  auto chunks = async::run(test::drain(loop.stream({.name = "tool", .input = "x"}, {})),
                           {.virtual_time = true});
  ASSERT_EQ(chunks.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].iteration, 1);
    EXPECT_EQ(chunks[i].delta, "");
  }
  EXPECT_EQ((*chunks[0].tool_call_delta)["name"], "slow");
  EXPECT_EQ((*chunks[1].tool_call_delta)["name"], "fast");
  EXPECT_EQ((*chunks[2].tool_call_delta)["result"], "mid");
  EXPECT_EQ(chunks[3].delta, "done");
  EXPECT_EQ(chunks[3].iteration, 2);
}

// ---- who may run what -------------------------------------------------------------------------

TEST(ToolCallingLoop, ConfiguredToolsNeedTheirDeclaredPermissionsWithoutARuntime) {
  struct Case {
    std::vector<std::string> grant;
    Value declared;
    Value result;
  };
  const std::vector<Case> cases = {
      {{}, Value::array(), "ok"},  // nothing declared: any grant, even none
      {{},
       {"tool:fs:read"},
       "Error: permission denied for 'fs': the agent's grant is missing "
       "['tool:fs:read']"},
      {{"tool:fs:*"}, "tool:fs:read", "ok"},
      {{"tool:*"}, {"tool:fs:read", "tool:fs:write"}, "ok"},
      {{"tool:fs:read"},
       {"tool:fs:read", "tool:fs:write"},
       "Error: permission denied for 'fs': the agent's grant is missing ['tool:fs:write']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared.dump());
    auto fs = std::make_shared<ScriptedTool>("fs", "ok");
    fs->permissions = c.declared;
    auto model = std::make_shared<ScriptedChatModel>();
    model->script = {reply(std::nullopt, {{"fs", Value::object()}}), reply("end")};
    ToolCallingLoop loop(model, {fs}, nullptr, nullptr, c.grant);
    auto result = run_loop(loop, {.input = "x"});
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_EQ(result.calls[0].result, c.result);
    EXPECT_EQ(fs->calls.size(), c.result == "ok" ? 1u : 0u);
  }
}

TEST(ToolCallingLoop, RequestScopedToolsAreCheckedAgainstDeclarationAndCatalogue) {
  // The runtime's catalogue gives "fs" the permissions b and c; the request brings its own "fs"
  // declaring a and b.
  auto catalogued = std::make_shared<ScriptedTool>("fs", "catalogued");
  catalogued->permissions = {"b", "c"};
  auto runtime = test::runtime_serving({catalogued});
  struct Case {
    std::string label;
    std::vector<std::string> grant;
    Value declared;
    bool unreadable;
    std::string call;
    Value result;
  };
  const std::vector<Case> cases = {
      {"grant covers all", {"a", "b", "c"}, {"a", "b"}, false, "fs", "own"},
      {"catalogue adds c",
       {"a"},
       {"a", "b"},
       false,
       "fs",
       "Error: permission denied for 'fs': the agent's grant is missing ['b', 'c']"},
      {"nothing declared, catalogue still counts",
       {"b"},
       Value::array(),
       false,
       "fs",
       "Error: permission denied for 'fs': the agent's grant is missing ['c']"},
      {"unreadable declaration",
       {"*"},
       nullptr,
       true,
       "fs",
       "Error: cannot read required_permissions of 'fs': no permissions here"},
      {"not in the request's toolset",
       {"*"},
       nullptr,
       false,
       "other",
       "Error: tool 'other' is not in the request-scoped toolset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto own = std::make_shared<ScriptedTool>("fs", "own");
    own->permissions = c.declared;
    own->unreadable_permissions = c.unreadable;
    auto configured = std::make_shared<ScriptedTool>("configured", "x");
    auto model = std::make_shared<ScriptedChatModel>();
    model->script = {reply(std::nullopt, {{c.call, Value::object()}}), reply("end")};
    ToolCallingLoop loop(model, {configured}, nullptr, runtime, c.grant);
    auto result = run_loop(loop, {.input = "x", .tools = Toolset{own}});
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_EQ(result.calls[0].result, c.result);
    EXPECT_EQ(model->tools_sent[0]->size(), 1u);  // the request's toolset replaces the loop's
    EXPECT_TRUE(catalogued->calls.empty());       // the runtime never runs request-scoped calls
  }
}

TEST(ToolCallingLoop, OnlyACatalogLoopReachesToolsBeyondItsList) {
  auto listed = std::make_shared<ScriptedTool>("listed", "a");
  auto extra = std::make_shared<ScriptedTool>("extra", "b");
  auto runtime = test::runtime_serving({listed, extra});
  for (const bool catalog : {false, true}) {
    SCOPED_TRACE(catalog);
    auto model = std::make_shared<ScriptedChatModel>();
    model->script = {reply(std::nullopt, {{"extra", Value::object()}}), reply("end")};
    ToolCallingLoop loop(model, {listed}, nullptr, runtime, {"*"}, catalog);
    auto result = run_loop(loop, {.input = "x"});
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_EQ(result.calls[0].result,
              catalog ? Value("b")
                      : Value("Error: tool 'extra' is not in this agent's toolset (offered: "
                              "['listed'])"));
  }
}

TEST(ToolCallingLoop, ALaterToolOfTheSameNameRunsButBothAreOffered) {
  auto first = std::make_shared<ScriptedTool>("dup", "first");
  auto second = std::make_shared<ScriptedTool>("dup", "second");
  auto model = std::make_shared<ScriptedChatModel>();
  model->script = {reply(std::nullopt, {{"dup", Value::object()}}), reply("end")};
  ToolCallingLoop loop(model, {first, second}, nullptr, nullptr, {"*"});
  auto result = run_loop(loop, {.input = "x"});
  EXPECT_EQ(model->tools_sent[0]->size(), 2u);
  EXPECT_EQ(result.calls.at(0).result, "second");
}

// ---- run_tool_call ----------------------------------------------------------------------------

TEST(RunToolCall, WithARuntimeRefusesUnofferedNamesAndReportsFailures) {
  auto calc = std::make_shared<ScriptedTool>("calc", Value{{"sum", 3}});
  auto broken = std::make_shared<ScriptedTool>("broken", nullptr);
  broken->fail_with = "division by zero";
  auto guarded = std::make_shared<ScriptedTool>("guarded", "secret");
  guarded->permissions = {"tool:guarded:run"};
  auto runtime = test::runtime_serving({calc, broken, guarded});
  const ToolsByName offered = {{"calc", calc}, {"broken", broken}, {"guarded", guarded}};
  const ToolsByName beta_alpha = {{"beta", calc}, {"alpha", calc}};
  const std::vector<std::string> all = {"*"};

  struct Case {
    std::string label;
    const ToolsByName* tools;
    std::string name;
    ToolCallOptions options;
    Value output;
    bool success;
  };
  const std::vector<Case> cases = {
      {"success keeps the value", &offered, "calc", {.permissions = all}, {{"sum", 3}}, true},
      {"refusal lists the offer sorted",
       &beta_alpha,
       "calc",
       {.permissions = all},
       "Error: tool 'calc' is not in this agent's toolset (offered: ['alpha', 'beta'])",
       false},
      {"empty offer",
       nullptr,
       "calc",
       {.permissions = all},
       "Error: tool 'calc' is not in this agent's toolset (offered: [])",
       false},
      {"membership not enforced",
       &beta_alpha,
       "calc",
       {.permissions = all, .enforce_membership = false},
       {{"sum", 3}},
       true},
      {"tool failure",
       &offered,
       "broken",
       {.permissions = all},
       "Error: Execution failed for tool 'broken': division by zero",
       false},
      {"runtime refuses the grant",
       &offered,
       "guarded",
       {},
       "Error: Permission denied for tool 'guarded'",
       false},
  };
  const ToolsByName none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    logging::LogCapture capture;
    auto outcome = async::run(
        run_tool_call(runtime, c.tools ? *c.tools : none, c.name, Value{{"a", 1}}, c.options),
        {.virtual_time = true});
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.success, c.success);
    const bool refused = c.output.is_string() && c.output.get<std::string>().find(
                                                     "not in this agent's") != std::string::npos;
    EXPECT_EQ(
        korvel::test_support::records_from(capture, "korvel.runtime.agent.loops.common").size(),
        refused ? 1u : 0u);
  }
}

TEST(RunToolCall, WithoutARuntimeRunsTheOfferedToolDirectly) {
  auto nothing = std::make_shared<ScriptedTool>("nothing", nullptr);
  auto broken = std::make_shared<ScriptedTool>("broken", nullptr);
  broken->fail_with = "";
  const ToolsByName offered = {{"nothing", nothing}, {"broken", broken}, {"hole", nullptr}};
  struct Case {
    std::string name;
    Value output;
    bool success;
  };
  const std::vector<Case> cases = {
      {"nothing", nullptr, true},
      {"broken", "Error: ", false},
      {"hole", "Error: unknown tool 'hole'", false},
      {"absent", "Error: unknown tool 'absent'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = async::run(run_tool_call(nullptr, offered, c.name, Value::object()));
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.success, c.success);
  }
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
