// Agent loops run by a caller that handled a cancel of its own before (its request still
// counted): a model's or a tool's own CancelledError is still that part's failure, and a cancel of
// the caller still ends the run at once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/runtime/agent/loops/chat.hpp"
#include "korvel/runtime/agent/loops/react.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/scripted_llm.hpp"
#include "runtime/agent/timed_store.hpp"
#include "runtime/agent/tool_fakes.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"

namespace korvel::runtime::agent::loops {
namespace {

using calling::ToolCallingLoop;
using calling::Toolset;
using test::reply;
using test::ScriptedChatModel;
using test::ScriptedLLM;
using test::ScriptedTool;

const AgentRequest kRequest{.name = "agent-x", .input = "Q"};
const AgentContext kContext{.conversation_id = "c1", .max_iterations = 3};

// A run's status and output, then each tool call's result.
async::Task<std::string> told(std::shared_ptr<AgentLoop> loop) {
  const AgentResult result = co_await loop->execute(kRequest, kContext);
  std::string out = std::string(host::to_string(result.status)) + ": " + result.output;
  for (const auto& call : result.calls) {
    out += " | " + (call.success ? std::string("ok") : call.result.get<std::string>());
  }
  co_return out;
}

// A stream's closing chunk.
async::Task<std::string> told_by_stream(std::shared_ptr<AgentLoop> loop) {
  const std::vector<AgentChunk> chunks = co_await test::drain(loop->stream(kRequest, kContext));
  co_return chunks.back().finish_reason.value_or("none") + ": " + chunks.back().delta;
}

std::shared_ptr<ScriptedLLM> cancelling_llm() {
  auto llm = std::make_shared<ScriptedLLM>();
  llm->cancels_itself = true;
  return llm;
}

// A tool-calling loop whose model asks for `tools`, all at once, then answers "done".
std::shared_ptr<AgentLoop> tool_loop(std::vector<std::shared_ptr<ScriptedTool>> tools,
                                     bool through_runtime = false) {
  auto model = std::make_shared<ScriptedChatModel>();
  std::vector<std::pair<std::string, Value>> calls;
  Toolset toolset;
  for (const auto& tool : tools) {
    calls.emplace_back(tool->name(), Value::object());
    toolset.push_back(tool);
  }
  model->script = {reply(std::nullopt, calls), reply("done")};
  std::shared_ptr<tools::ToolRuntime> runtime;
  if (through_runtime) runtime = test::runtime_serving({toolset.begin(), toolset.end()});
  return std::make_shared<ToolCallingLoop>(model, toolset,
                                           std::make_shared<InMemoryConversationManager>(), runtime,
                                           std::vector<std::string>{"*"});
}

std::shared_ptr<ScriptedTool> tool(std::string name, bool own_cancel, double delay_ms = 0) {
  auto made = std::make_shared<ScriptedTool>(std::move(name), "pong", delay_ms);
  made->cancels_own_worker = own_cancel;
  return made;
}

TEST(AgentLoopsAfterAHandledCancel, APartsOwnCancelIsItsFailure) {
  auto store = std::make_shared<InMemoryConversationManager>();
  auto own_model = std::make_shared<ScriptedChatModel>();
  own_model->script = {ScriptedChatModel::OwnCancel{}};
  const struct {
    const char* part;
    std::function<async::Task<std::string>()> run;
    std::string told;
  } cases[] = {
      {"a chat model", [&] { return told(std::make_shared<ChatLoop>(cancelling_llm(), store)); },
       "error: CancelledError"},
      {"a chat model's stream",
       [&] { return told_by_stream(std::make_shared<ChatLoop>(cancelling_llm(), store)); },
       "error: CancelledError: "},
      {"a ReAct model",
       [&] {
         return told(std::make_shared<ReActLoop>(cancelling_llm(),
                                                 std::vector<std::shared_ptr<tools::Tool>>{}, store,
                                                 nullptr, std::vector<std::string>{"*"}));
       },
       "error: CancelledError"},
      {"a tool-calling model",
       [&] {
         return told(std::make_shared<ToolCallingLoop>(own_model, Toolset{}, store, nullptr,
                                                       std::vector<std::string>{"*"}));
       },
       "error: CancelledError"},
      {"a tool called directly", [] { return told(tool_loop({tool("echo", true)})); },
       "completed: done | Error: CancelledError"},
      {"a tool called through the runtime",
       [] { return told(tool_loop({tool("echo", true)}, true)); },
       "completed: done | Error: Execution failed for tool 'echo': CancelledError"},
      {"a batch of tools",
       [] {
         return told(tool_loop({tool("a", true), tool("b", false)}));
       },
       "completed: done | Error: CancelledError | ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(async::run(test_support::after_a_handled_cancel(c.run()), {.virtual_time = true}),
              c.told);
  }
}

TEST(AgentLoopsAfterAHandledCancel, TheCallersCancelStillEndsTheRunAtOnce) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "a batch of tools" : "one tool");
    std::vector<std::shared_ptr<ScriptedTool>> tools{tool("slow", false, 5000)};
    if (batch) tools.push_back(tool("quick", false));
    EXPECT_TRUE(async::run(
        test_support::cancelled_at_once_after_a_handled_cancel(told(tool_loop(tools)), 20),
        {.virtual_time = true}));
  }
}

// Streams its pieces, then waits for good.
class StallingLLM : public ScriptedLLM {
 protected:
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    for (const auto& piece : pieces) co_yield piece;
    co_await async::sleep(60000);
  }
};

using SharedStream = std::shared_ptr<async::Generator<AgentChunk>>;

async::Task<void> read_one(SharedStream stream) { co_await stream->next(); }

async::Task<std::string> closing_of_rest(SharedStream stream) {
  std::string closing = "none";
  while (auto chunk = co_await stream->next()) {
    closing = chunk->finish_reason.value_or("none") + ": " + chunk->delta;
  }
  co_return closing;
}

SharedStream stream_of(std::shared_ptr<AgentLoop> loop) {
  return std::make_shared<async::Generator<AgentChunk>>(loop->stream(kRequest, kContext));
}

// The reader takes the first chunk, handles a cancel of its own (it is cancelled while it waits,
// catches it and goes on), then reads the rest.
async::Task<std::string> handle_a_cancel_between_chunks(SharedStream stream) {
  co_await read_one(stream);
  try {
    co_await async::sleep(60000);  // cancelled by reader_cancelled_once
  } catch (const async::CancelledError&) {
  }
  co_return co_await closing_of_rest(stream);
}

async::Task<std::string> reader_cancelled_once(std::shared_ptr<AgentLoop> loop) {
  auto reader = async::spawn(handle_a_cancel_between_chunks(stream_of(loop)));
  co_await async::sleep(1);
  reader.cancel();
  co_return co_await reader;
}

// The first chunk read by a task that handled a cancel before, the rest by another task, which is
// cancelled while the model streams.
async::Task<bool> second_reader_cancelled(std::shared_ptr<AgentLoop> loop) {
  SharedStream stream = stream_of(loop);
  co_await test_support::after_a_handled_cancel(read_one(stream));
  co_return co_await test_support::cancelled_after(closing_of_rest(stream), 5);
}

// Between two chunks the reader runs code of its own, on its task or on another: a cancel it
// handled there is not a cancel of the read, and a cancel of the task reading now is.
TEST(AgentLoopsAfterAHandledCancel, AStreamReadsOnlyTheCancelOfTheChunkBeingRead) {
  auto store = std::make_shared<InMemoryConversationManager>();
  auto own = cancelling_llm();
  own->pieces = {"a"};
  EXPECT_EQ(async::run(reader_cancelled_once(std::make_shared<ChatLoop>(own, store)),
                       {.virtual_time = true}),
            "error: CancelledError: ");

  auto stalling = std::make_shared<StallingLLM>();
  stalling->pieces = {"a"};
  EXPECT_TRUE(async::run(second_reader_cancelled(std::make_shared<ChatLoop>(stalling, store)),
                         {.virtual_time = true}));
}

// Two turns, 30 s apart, of `loop` for conversation "c1"; what each told.
async::Task<std::string> two_turns(std::shared_ptr<AgentLoop> loop, bool streamed) {
  std::string out = streamed ? co_await told_by_stream(loop) : co_await told(loop);
  co_await async::sleep(30000);
  out += " / " + (streamed ? co_await told_by_stream(loop) : co_await told(loop));
  co_return out;
}

// The session went on serving after the cancel it handled: its turns are nobody's give-up. Each is
// kept whole and completes, though its writes (6 s each) take longer than a given-up landing's
// bound, and the second comes long after the first.
TEST(AgentLoopsAfterAHandledCancel, LaterTurnsAreKeptWholeAndComplete) {
  const struct {
    const char* loop;
    bool streamed;
    std::function<std::shared_ptr<AgentLoop>(std::shared_ptr<ConversationManager>)> make;
    std::string told;
  } cases[] = {
      {"a chat loop", false,
       [](std::shared_ptr<ConversationManager> store) {
         auto llm = std::make_shared<ScriptedLLM>();
         llm->reply = "A";
         return std::make_shared<ChatLoop>(llm, store);
       },
       "completed: A / completed: A"},
      {"a chat loop's stream", true,
       [](std::shared_ptr<ConversationManager> store) {
         auto llm = std::make_shared<ScriptedLLM>();
         llm->pieces = {"A"};
         return std::make_shared<ChatLoop>(llm, store);
       },
       "stop:  / stop: "},
      {"a tool-calling loop", false,
       [](std::shared_ptr<ConversationManager> store) {
         auto model = std::make_shared<ScriptedChatModel>();
         model->script = {reply("A"), reply("A")};
         return std::make_shared<ToolCallingLoop>(model, Toolset{}, store, nullptr,
                                                  std::vector<std::string>{"*"});
       },
       "completed: A / completed: A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    auto store = std::make_shared<test::TimedWrites>(std::vector<double>{6000});
    EXPECT_EQ(async::run(test_support::after_a_handled_cancel(two_turns(c.make(store), c.streamed)),
                         {.virtual_time = true}),
              c.told);
    std::vector<std::string> kept;
    for (const MessageMap& message : async::run(store->held.get_history("c1", 0))) {
      kept.push_back(message.at("content").get<std::string>());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"Q", "A", "Q", "A"}));
  }
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
