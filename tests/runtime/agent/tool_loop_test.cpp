#include "korvel/runtime/agent/loops/calling/tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/calling/grounding.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/tool_fakes.hpp"
#include "support/cancel_after.hpp"

namespace korvel::runtime::agent::loops::calling {
namespace {

using test::reply;
using test::ScriptedChatModel;
using test::ScriptedTool;

struct Fixture {
  std::shared_ptr<ScriptedChatModel> model = std::make_shared<ScriptedChatModel>();
  std::shared_ptr<InMemoryConversationManager> store =
      std::make_shared<InMemoryConversationManager>();
  std::shared_ptr<ScriptedTool> echo = std::make_shared<ScriptedTool>("echo", "pong");
  Toolset tools{echo};
  std::shared_ptr<tools::ToolRuntime> runtime{};
  std::vector<std::string> grant{"*"};
  bool with_provider = true;
  AgentRequest request{.name = "agent-x", .input = "Q"};
  AgentContext context{.conversation_id = "c1", .max_iterations = 3};

  ToolCallingLoop loop() const {
    return ToolCallingLoop(with_provider ? model : nullptr, tools, store, runtime, grant);
  }
  // A required "search" tool answering `result`, beside "echo".
  std::shared_ptr<ScriptedTool> require_search(Value result) {
    auto search = std::make_shared<ScriptedTool>("search", std::move(result));
    search->require();
    tools.push_back(search);
    return search;
  }
  History stored() const { return async::run(store->get_history("c1", 0)); }
};

AgentResult run_execute(const Fixture& f) {
  auto loop = f.loop();
  return async::run(loop.execute(f.request, f.context), {.virtual_time = true});
}

std::vector<AgentChunk> run_stream(const Fixture& f) {
  auto loop = f.loop();
  return async::run(test::drain(loop.stream(f.request, f.context)), {.virtual_time = true});
}

// ---- every way a run ends, for `execute` and `stream` alike -------------------------------------

struct ExitCase {
  std::string label;
  std::function<void(Fixture&)> setup;
  AgentStatus status;
  std::string finish_reason;
  std::string output;
  std::int64_t iterations;         // of the result
  std::int64_t closing_iteration;  // of the closing chunk
  std::size_t calls;
  bool stored;
};

std::vector<ExitCase> exit_cases() {
  const providers::ProviderUsage ten{.input_tokens = 7, .output_tokens = 3, .total_tokens = 10};
  return {
      {"no provider", [](Fixture& f) { f.with_provider = false; }, AgentStatus::ERROR, "error",
       "No LLM provider configured for ToolCallingLoop", 0, 0, 0, false},
      {"unusable toolset",
       [](Fixture& f) {
         f.request.metadata = Value{{"tools", Value::array()}};
       },
       AgentStatus::ERROR, "error", "request-scoped toolset is empty or not a list", 0, 0, 0,
       false},
      {"request tools that are data",
       [](Fixture& f) {
         f.request.metadata = Value{{"tools", {Value{{"name", "x"}}}}};
       },
       AgentStatus::ERROR, "error", "request-scoped toolset contains non-Tool entries", 0, 0, 0,
       false},
      {"model fails after a tool turn",
       [ten](Fixture& f) {
         f.model->script = {reply(std::nullopt, {{"echo", Value::object()}}, ten),
                            ScriptedChatModel::Failure{"model down"}};
       },
       AgentStatus::ERROR, "error", "model down", 2, 2, 1, false},
      {"model ends with a cancel of its own",
       [](Fixture& f) { f.model->script = {ScriptedChatModel::OwnCancel{}}; }, AgentStatus::ERROR,
       "error", "CancelledError", 1, 1, 0, false},
      {"tool ends with a cancel of its own",
       [](Fixture& f) {
         f.echo->cancels_own_worker = true;
         f.model->script = {reply(std::nullopt, {{"echo", Value::object()}}), reply("done")};
       },
       AgentStatus::COMPLETED, "stop", "done", 2, 2, 1, true},
      {"answer accepted", [](Fixture& f) { f.model->script = {reply("A")}; },
       AgentStatus::COMPLETED, "stop", "A", 1, 1, 0, true},
      {"answer without text", [](Fixture& f) { f.model->script = {reply(std::nullopt)}; },
       AgentStatus::COMPLETED, "stop", "", 1, 1, 0, true},
      {"required tool called late",
       [](Fixture& f) {
         f.require_search("facts");
         f.model->script = {reply("guess"), reply(std::nullopt, {{"search", Value::object()}}),
                            reply("grounded")};
       },
       AgentStatus::COMPLETED, "stop", "grounded", 3, 3, 1, true},
      {"refused with a refusal text",
       [](Fixture& f) {
         f.require_search("");
         f.model->script = {reply(std::nullopt, {{"search", Value::object()}}), reply("guess"),
                            reply("  cannot tell \n")};
       },
       AgentStatus::UNGROUNDED, "ungrounded", "cannot tell", 2, 2, 1, true},
      {"refused, refusal call fails",
       [](Fixture& f) {
         f.require_search(Value::array());
         f.model->script = {reply(std::nullopt, {{"search", Value::object()}}), reply("guess"),
                            ScriptedChatModel::Failure{"no"}};
       },
       AgentStatus::UNGROUNDED, "ungrounded", "guess", 2, 2, 1, false},
      {"refused, refusal call ends with a cancel of its own",
       [](Fixture& f) {
         f.require_search(Value::array());
         f.model->script = {reply(std::nullopt, {{"search", Value::object()}}), reply("guess"),
                            ScriptedChatModel::OwnCancel{}};
       },
       AgentStatus::UNGROUNDED, "ungrounded", "guess", 2, 2, 1, false},
      {"turns exhausted",
       [](Fixture& f) {
         f.context.max_iterations = 2;
         f.model->script = {reply("t1", {{"echo", Value::object()}}),
                            reply("t2", {{"echo", Value::object()}})};
       },
       AgentStatus::MAX_ITERATIONS, "max_iterations", "t2", 2, 2, 2, false},
      {"turns exhausted, zero limit is one turn",
       [](Fixture& f) {
         f.context.max_iterations = 0;
         f.model->script = {reply(std::nullopt, {{"echo", Value::object()}})};
       },
       AgentStatus::MAX_ITERATIONS, "max_iterations", "", 1, 1, 1, false},
      {"turns exhausted without evidence",
       [](Fixture& f) {
         f.context.max_iterations = 1;
         f.require_search("x");
         f.model->script = {reply("only echo", {{"echo", Value::object()}})};
       },
       AgentStatus::UNGROUNDED, "ungrounded", "only echo", 1, 1, 1, false},
  };
}

class ToolLoopExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ToolLoopExit, ExecuteReportsTheExit) {
  const auto& c = GetParam();
  Fixture f;
  c.setup(f);
  const auto result = run_execute(f);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.iterations, c.iterations);
  EXPECT_EQ(result.calls.size(), c.calls);
  EXPECT_EQ(result.usage.tool_calls_count, static_cast<std::int64_t>(c.calls));
  EXPECT_EQ(result.name, "agent-x");
  EXPECT_EQ(result.type, "tool");
  EXPECT_EQ(result.cost, 0.0);
  EXPECT_EQ(f.stored().size(), c.stored ? 2u : 0u);
  if (c.status == AgentStatus::ERROR) EXPECT_EQ(result.metadata, (Value{{"error", c.output}}));
}

TEST_P(ToolLoopExit, StreamEndsWithOneClosingChunk) {
  const auto& c = GetParam();
  Fixture f;
  c.setup(f);
  const auto chunks = run_stream(f);
  ASSERT_EQ(chunks.size(), c.calls + 1);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    EXPECT_TRUE(chunks[i].tool_call_delta.has_value());
    EXPECT_EQ(chunks[i].delta, "");
    EXPECT_FALSE(chunks[i].finish_reason || chunks[i].usage || chunks[i].cost);
  }
  const auto& closing = chunks.back();
  EXPECT_EQ(closing.finish_reason, c.finish_reason);
  EXPECT_EQ(closing.delta, c.output);
  EXPECT_EQ(closing.iteration, c.closing_iteration);
  EXPECT_EQ(closing.name, "agent-x");
  EXPECT_EQ(closing.cost, 0.0);
  ASSERT_TRUE(closing.usage.has_value());
  EXPECT_EQ(closing.usage->tool_calls_count, 0);
  EXPECT_EQ(f.stored().size(), c.stored ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ToolLoopExit, ::testing::ValuesIn(exit_cases()), [](const auto& info) {
      std::string name = info.param.label;
      std::replace_if(
          name.begin(), name.end(),
          [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

// A tool that ends with a CancelledError of its own (it cancelled a worker of its own and awaited
// it) is a failed call the model sees, on every path, and the run goes on to its answer and records
// its turn; a cancel of the run while a tool is under way still cancels it, recording nothing.
TEST(ToolLoopCancel, AToolsOwnCancelIsAFailedCallAndTheRunsCancelStillCancelsIt) {
  struct Case {
    std::string path;
    std::string seen;  // by the model
    std::size_t runs;  // of the tool
  };
  const std::vector<Case> cases = {
      {"directly", "Error: CancelledError", 1},
      {"through the runtime", "Error: Execution failed for tool 'echo': CancelledError", 1},
      {"request-scoped", "Error: CancelledError", 1}};
  const auto take_path = [](Fixture& f, const std::string& path) {
    if (path == "through the runtime") f.runtime = test::runtime_serving({f.echo});
    if (path == "request-scoped") f.request.tools = Toolset{f.echo};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fixture f;
    f.echo->cancels_own_worker = true;
    take_path(f, c.path);
    f.model->script = {reply(std::nullopt, {{"echo", Value::object()}}), reply("done")};
    const AgentResult result = run_execute(f);
    EXPECT_EQ(result.status, AgentStatus::COMPLETED);
    EXPECT_EQ(result.output, "done");
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_FALSE(result.calls[0].success);
    EXPECT_EQ(result.calls[0].result, c.seen);
    ASSERT_EQ(f.model->sent.size(), 2u);
    EXPECT_EQ(f.model->sent[1].back().content, c.seen);
    EXPECT_EQ(f.echo->calls.size(), c.runs);
    EXPECT_EQ(f.stored().size(), 2u);

    Fixture cancelled;
    cancelled.echo = std::make_shared<ScriptedTool>("echo", "pong", 5000.0);
    cancelled.tools = {cancelled.echo};
    take_path(cancelled, c.path);
    cancelled.model->script = {reply(std::nullopt, {{"echo", Value::object()}}), reply("done")};
    auto loop = cancelled.loop();
    EXPECT_TRUE(async::run(
        test_support::cancelled_after(loop.execute(cancelled.request, cancelled.context), 20.0),
        {.virtual_time = true}));
    EXPECT_EQ(cancelled.model->sent.size(), 1u);
    EXPECT_TRUE(cancelled.stored().empty());
  }
}

// Arguments a host's own model wrote with what no JSON text can carry (bytes that are not UTF-8,
// in a text or a name, at any depth; a bytes value) are refused before the tool runs, on every
// path; the run answers and records the call, its arguments shown repaired. A lone surrogate has
// a JSON form and still reaches the tool.
TEST(ToolLoopArguments, ArgumentsWithoutJsonFormNeverReachTheTool) {
  struct Case {
    std::string label;
    Value arguments;
    std::string refusal;  // empty: the tool runs
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"text", {{"q", "caf\xff"}}, "'q' holds text that is not UTF-8", R"({"q": "caf\ufffd"})"},
      {"name",
       {{"caf\xc3", 1}},
       "'caf\xef\xbf\xbd' holds a name that is not UTF-8",
       R"({"caf\ufffd": 1})"},
      {"deep",
       {{"q", {{{"k", Value::array({"ok", "\xe2\x82"})}}}}},
       "'q' holds text that is not UTF-8",
       R"({"q": [{"k": ["ok", "\ufffd"]}]})"},
      {"bytes", {{"q", Value::binary({0x61, 0x62})}}, "'q' holds bytes", R"({"q": "ab"})"},
      {"surrogate", {{"q", "\xed\xa0\x80"}}, "", R"({"q": "\ud800"})"}};
  for (const char* path : {"directly", "through the runtime", "request-scoped"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " " + path);
      Fixture f;
      f.model->script = {reply(std::nullopt, {{"echo", c.arguments}}), reply("done")};
      if (std::string(path) == "through the runtime") {
        auto registry = std::make_shared<tools::ToolRegistry>();
        registry->register_("echo", {.name = "ScriptedTool", .make = [echo = f.echo] {
                                       return std::shared_ptr<tools::Tool>(echo);
                                     }});
        f.runtime = std::make_shared<tools::ToolRuntime>();
        f.runtime->provider_registry().register_(
            std::make_shared<tools::RegistryProvider>(registry));
      } else if (std::string(path) == "request-scoped") {
        f.request.tools = Toolset{f.echo};
      }
      const AgentResult result = run_execute(f);
      EXPECT_EQ(result.status, AgentStatus::COMPLETED);
      EXPECT_EQ(result.output, "done");
      ASSERT_EQ(result.calls.size(), 1u);
      EXPECT_EQ(result.calls[0].arguments, c.shown);
      if (c.refusal.empty()) {
        EXPECT_TRUE(result.calls[0].success);
        EXPECT_EQ(f.echo->calls.size(), 1u);
        continue;
      }
      EXPECT_TRUE(f.echo->calls.empty());
      EXPECT_FALSE(result.calls[0].success);
      EXPECT_EQ(result.calls[0].result,
                "Error: tool argument " + c.refusal + ", which no JSON text can carry");
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::agent::loops::calling
