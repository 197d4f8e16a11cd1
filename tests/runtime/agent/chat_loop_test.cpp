#include "korvel/runtime/agent/loops/chat.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "runtime/agent/chunks.hpp"
#include "runtime/agent/scripted_llm.hpp"
#include "runtime/agent/timed_store.hpp"

namespace korvel::runtime::agent::loops {
namespace {

using test::ScriptedLLM;

struct Fixture {
  std::shared_ptr<ScriptedLLM> llm = std::make_shared<ScriptedLLM>();
  std::shared_ptr<InMemoryConversationManager> store =
      std::make_shared<InMemoryConversationManager>();
  ChatLoop loop{llm, store};
  AgentContext context{.conversation_id = "c1"};

  History stored() { return async::run(store->get_history("c1", 0)); }
};

Value turn(const std::string& role, const std::string& content) {
  return Value{{"role", role}, {"content", content}};
}

TEST(ChatLoop, ExecuteSendsInstructionsHistoryAndInputThenRecordsTheTurn) {
  Fixture f;
  f.llm->reply = "fine";
  async::run(f.store->add_message("c1", turn("user", "U")));
  async::run(f.store->add_message("c1", Value{{"content", "no role"}}));
  AgentRequest request{
      .name = "planner",
      .input = "X",
      .metadata = Value{{"instructions", "I"}, {"temperature", 0.2}, {"unrelated", 1}}};
  auto result = async::run(f.loop.execute(request, f.context));

  EXPECT_EQ(result.output, "fine");
  EXPECT_EQ(result.name, "planner");
  EXPECT_EQ(result.type, "chat");
  EXPECT_EQ(result.iterations, 1);
  EXPECT_EQ(result.status, AgentStatus::COMPLETED);
  EXPECT_EQ(result.usage.llm_duration_ms, result.usage.total_duration_ms);
  ASSERT_EQ(f.llm->conversations.size(), 1u);
  EXPECT_EQ(f.llm->conversations[0],
            (std::vector<core::Message>{{.role = "system", .content = "I"},
                                        {.role = "user", .content = "U"},
                                        {.role = "user", .content = "no role"},
                                        {.role = "user", .content = "X"}}));
  EXPECT_EQ(f.llm->options_seen[0], (Value{{"temperature", 0.2}}));
  EXPECT_EQ(f.stored().size(), 4u);
  EXPECT_EQ(f.stored().back(), turn("assistant", "fine"));
}

TEST(ChatLoop, FailuresBecomeErrorResultsAndStoreNothing) {
  struct Case {
    bool provider;
    std::optional<std::string> fail_with;
    std::string output;
    bool cancels_itself = false;  // the model's own CancelledError, nobody cancelled the run
  };
  const std::vector<Case> cases = {{false, std::nullopt, "No LLM provider configured for ChatLoop"},
                                   {true, "quota exhausted", "quota exhausted"},
                                   {true, "", ""},
                                   {true, std::nullopt, "CancelledError", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Fixture f;
    f.llm->fail_with = c.fail_with;
    f.llm->cancels_itself = c.cancels_itself;
    ChatLoop loop(c.provider ? f.llm : nullptr, f.store);
    auto result = async::run(loop.execute({.name = "chat", .input = "X"}, f.context));
    EXPECT_EQ(result, (AgentResult{.output = c.output,
                                   .name = "chat",
                                   .type = "chat",
                                   .status = AgentStatus::ERROR,
                                   .metadata = Value{{"error", c.output}}}));
    EXPECT_TRUE(f.stored().empty());
  }
}

TEST(ChatLoop, StreamFlattensThePromptAndClosesWithStop) {
  struct Case {
    std::string instructions;
    bool history;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"", false, "X"},
      {"I", false, "system: I\nuser: X"},
      {"I", true, "system: I\nuser: U\nassistant: A\nuser: X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    Fixture f;
    f.llm->pieces = {"a", "b"};
    if (c.history) {
      async::run(f.store->add_message("c1", turn("user", "U")));
      async::run(f.store->add_message("c1", turn("assistant", "A")));
    }
    auto chunks = async::run(test::drain(f.loop.stream(
        {.name = "chat", .input = "X", .metadata = Value{{"instructions", c.instructions}}},
        f.context)));
    EXPECT_EQ(f.llm->prompts, std::vector<std::string>{c.prompt});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (AgentChunk{.delta = "a", .name = "chat", .iteration = 1}));
    EXPECT_EQ(chunks[2], (AgentChunk{.delta = "",
                                     .name = "chat",
                                     .iteration = 1,
                                     .finish_reason = "stop",
                                     .usage = AgentUsage{},
                                     .cost = 0.0}));
    EXPECT_EQ(f.stored().back(), turn("assistant", "ab"));
  }
}

TEST(ChatLoop, StreamFailureEndsWithAnErrorChunkAndStoresNothing) {
  Fixture f;
  f.llm->pieces = {"a"};
  f.llm->fail_stream_after_pieces = true;
  auto chunks = async::run(test::drain(f.loop.stream({.name = "chat", .input = "X"}, f.context)));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], (AgentChunk{.delta = "ValueError: stream broke",
                                   .name = "chat",
                                   .iteration = 1,
                                   .finish_reason = "error",
                                   .usage = AgentUsage{},
                                   .cost = 0.0}));
  EXPECT_TRUE(f.stored().empty());

  f.llm->fail_stream_after_pieces = false;
  f.llm->cancels_itself = true;
  chunks = async::run(test::drain(f.loop.stream({.name = "chat", .input = "X"}, f.context)));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].delta, "CancelledError: ");
  EXPECT_EQ(chunks[1].finish_reason, "error");
  EXPECT_TRUE(f.stored().empty());

  ChatLoop bare;
  chunks = async::run(test::drain(bare.stream({.name = "chat", .input = "X"}, f.context)));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].delta, "No LLM provider configured for ChatLoop");
  EXPECT_EQ(chunks[0].iteration, 0);
}

// A run that gave up while its turn was being recorded (its time-out) still keeps the whole turn,
// streamed or not, in a store answering each write in 3 s.
TEST(ChatLoop, ARunThatGaveUpWhileRecordingKeepsTheWholeTurn) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "stream" : "execute");
    auto llm = std::make_shared<ScriptedLLM>();
    llm->reply = "A";
    llm->pieces = {"A"};
    auto store = std::make_shared<test::TimedWrites>(std::vector<double>{3000});
    ChatLoop loop(llm, store);
    async::run(
        [](ChatLoop& loop, bool streamed,
           std::shared_ptr<test::TimedWrites> store) -> async::Task<void> {
          const AgentRequest request{.name = "chat", .input = "Q"};
          const AgentContext context{.conversation_id = "c1"};
          if (streamed) {
            EXPECT_THROW(co_await async::wait_for(test::drain(loop.stream(request, context)), 300),
                         TimeoutError);
          } else {
            EXPECT_THROW(co_await async::wait_for(loop.execute(request, context), 300),
                         TimeoutError);
          }
          co_await async::sleep(9000);
          EXPECT_EQ(co_await store->held.get_history("c1", 0),
                    (History{turn("user", "Q"), turn("assistant", "A")}));
        }(loop, streamed, store),
        {.virtual_time = true});
  }
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
