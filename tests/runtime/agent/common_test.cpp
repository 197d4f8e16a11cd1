#include "korvel/runtime/agent/loops/common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "runtime/agent/scripted_llm.hpp"
#include "runtime/agent/timed_store.hpp"

namespace korvel::runtime::agent::loops {
namespace {

TEST(LoopCommon, GenerationOptionsAndInstructionsFromMetadata) {
  struct Case {
    const char* name;
    Value metadata;
    Value options;
    std::optional<std::string> instructions;
  };
  const Value all_six = {{"model", "m"}, {"temperature", 0.2}, {"max_tokens", 9},
                         {"top_p", 0.9}, {"top_k", 4},         {"stop_sequences", {"END"}}};
  const Case cases[] = {
      {"null metadata", nullptr, Value::object(), std::nullopt},
      {"metadata that is not a map", Value::array({1}), Value::object(), std::nullopt},
      {"unrelated keys are left out",
       {{"temperature", 0.2}, {"unrelated", 1}},
       {{"temperature", 0.2}},
       std::nullopt},
      {"a null option is kept", {{"max_tokens", nullptr}}, {{"max_tokens", nullptr}}, std::nullopt},
      {"every option", all_six, all_six, std::nullopt},
      {"text instructions unchanged",
       {{"instructions", " Be brief. "}},
       Value::object(),
       " Be brief. "},
      {"empty text", {{"instructions", ""}}, Value::object(), std::nullopt},
      {"null", {{"instructions", nullptr}}, Value::object(), std::nullopt},
      {"false", {{"instructions", false}}, Value::object(), std::nullopt},
      {"zero", {{"instructions", 0}}, Value::object(), std::nullopt},
      {"empty list", {{"instructions", Value::array()}}, Value::object(), std::nullopt},
      {"empty map", {{"instructions", Value::object()}}, Value::object(), std::nullopt},
      {"a number in its text form", {{"instructions", 42}}, Value::object(), "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentRequest request{.input = "x", .metadata = c.metadata};
    EXPECT_EQ(options(request), c.options);
    EXPECT_EQ(instructions(request), c.instructions);
  }
}

TEST(LoopCommon, ErrorResultNamesTheRequestNotTheLoop) {
  const AgentRequest request{.name = "planner", .input = "x"};
  EXPECT_EQ(error_result(request, "chat", "no provider"),
            (AgentResult{.output = "no provider",
                         .name = "planner",
                         .type = "chat",
                         .status = AgentStatus::ERROR,
                         .metadata = {{"error", "no provider"}}}));
}

TEST(LoopCommon, HistoryReadsStoredEntriesAndTurnsAreRecordedUserFirst) {
  struct Case {
    const char* name;
    Value entry;
    core::Message message;
  };
  const Case cases[] = {
      {"both keys",
       {{"role", "assistant"}, {"content", "hi"}},
       {.role = "assistant", .content = "hi"}},
      {"no role reads as the user's", {{"content", "hi"}}, {.role = "user", .content = "hi"}},
      {"no content reads as empty", {{"role", "system"}}, {.role = "system", .content = ""}},
      {"a null content is empty text",
       {{"role", "user"}, {"content", nullptr}},
       {.role = "user", .content = ""}},
      {"a non-text content in its text form",
       {{"role", "tool"}, {"content", 7}},
       {.role = "tool", .content = "7"}},
      {"other keys are not carried",
       {{"role", "user"}, {"content", "a"}, {"extra", 1}},
       {.role = "user", .content = "a"}},
  };
  auto store = std::make_shared<InMemoryConversationManager>();
  std::vector<core::Message> expected;
  for (const Case& c : cases) {
    async::run(store->add_message("c1", c.entry));
    expected.push_back(c.message);
  }
  EXPECT_EQ(async::run(load_history(store, "c1")), expected);
  EXPECT_TRUE(async::run(load_history(nullptr, "c1")).empty());

  // The store's default limit applies: the oldest entries beyond it are not loaded.
  for (int i = 0; i < 50; ++i) {
    async::run(store->add_message("long", Value{{"content", std::to_string(i)}}));
  }
  async::run(record_turn(store, "long", "question", "answer"));
  const auto loaded = async::run(load_history(store, "long"));
  ASSERT_EQ(loaded.size(), 50u);
  EXPECT_EQ(loaded.front().content, "2");
  EXPECT_EQ(std::vector(loaded.end() - 2, loaded.end()),
            (std::vector<core::Message>{{.role = "user", .content = "question"},
                                        {.role = "assistant", .content = "answer"}}));
  const auto stored = async::run(store->get_history("long", 0));
  EXPECT_EQ(stored.back(), (Value{{"role", "assistant"}, {"content", "answer"}}));

  async::run(record_turn(nullptr, "c1", "question", "answer"));
  EXPECT_EQ(async::run(store->get_history("c1", 0)).size(), std::size(cases));

  async::run(store->add_message("broken", Value("not a map")));
  EXPECT_THROW(async::run(load_history(store, "broken")), TypeError);
}

// A host's store whose every write takes 5 ms, as a database round trip does.
class SlowWrites : public ConversationManager {
 public:
  InMemoryConversationManager held;

 protected:
  async::Task<History> do_get_history(std::string id, std::int64_t limit) override {
    co_return co_await held.get_history(std::move(id), limit);
  }
  async::Task<void> do_add_message(std::string id, MessageMap message) override {
    co_await async::sleep(5);
    co_await held.add_message(std::move(id), std::move(message));
  }
  async::Task<void> do_reset(std::string id) override { co_await held.reset(std::move(id)); }
};

std::vector<std::string> contents(const History& history) {
  std::vector<std::string> texts;
  for (const MessageMap& message : history)
    texts.push_back(message.at("content").get<std::string>());
  return texts;
}

TEST(LoopCommon, ATurnIsRecordedWholeWhateverCancelsItsRunMeanwhile) {
  auto store = std::make_shared<SlowWrites>();
  async::run(
      [](std::shared_ptr<SlowWrites> store) -> async::Task<void> {
        // The caller's deadline falls between the question's write and the answer's.
        EXPECT_THROW(co_await async::wait_for(record_turn(store, "c1", "Q1", "A1"), 7),
                     TimeoutError);
        auto cancelled = async::spawn(record_turn(store, "c2", "Q2", "A2"));
        co_await async::sleep(6);
        cancelled.cancel();
        EXPECT_THROW(co_await cancelled, async::CancelledError);
        co_await async::sleep(50);
        EXPECT_EQ(contents(co_await store->get_history("c1", 0)),
                  (std::vector<std::string>{"Q1", "A1"}));
        EXPECT_EQ(contents(co_await store->get_history("c2", 0)),
                  (std::vector<std::string>{"Q2", "A2"}));

        // Two runs of one conversation at once each record their whole turn, question first; they
        // do not wait for each other.
        auto first = async::spawn(record_turn(store, "c3", "Qa", "Aa"));
        auto second = async::spawn(record_turn(store, "c3", "Qb", "Ab"));
        co_await first;
        co_await second;
        const auto both = contents(co_await store->get_history("c3", 0));
        const auto at = [&](const char* text) { return std::find(both.begin(), both.end(), text); };
        EXPECT_EQ(both.size(), 4u);
        EXPECT_LT(at("Qa"), at("Aa"));
        EXPECT_LT(at("Qb"), at("Ab"));
        EXPECT_NE(at("Ab"), both.end());
        EXPECT_NE(at("Aa"), both.end());
      }(store),
      {.virtual_time = true});
}

// Once its run gave up, the rest of a turn has the landing's 10 s of loop time from the give-up,
// and the run raises its TimeoutError when the turn has ended: a store that answers both writes
// within that keeps the turn whole; one that does not is cut there, and the turn ends. A run that
// waits for its turn sets no while at all.
TEST(LoopCommon, AGivenUpTurnHasTheLandingsWhileToLandBeforeItsRunRaises) {
  struct Case {
    std::vector<double> writes_ms;
    double deadline_ms;
    std::vector<std::string> kept;
    double raised_at;
  };
  const double none = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {{3000, 3000}, 300, {"Q", "A"}, 6000}, {{4900, 4900}, 300, {"Q", "A"}, 9800},
      {{3000, 8000}, 300, {"Q"}, 10300},  // the answer's write outlives the while
      {{1e12, 0}, 300, {}, 10300},  // the question's never answers: no answer is written after it
      {{6000, 6000}, none, {"Q", "A"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.writes_ms) + " " + std::to_string(c.deadline_ms));
    async::run(
        [](const Case& c) -> async::Task<void> {
          auto store = std::make_shared<test::TimedWrites>(c.writes_ms);
          double raised_at = -1;
          try {
            co_await async::wait_for(record_turn(store, "c", "Q", "A"), c.deadline_ms);
          } catch (const TimeoutError&) {
            raised_at = async::current_loop().time();
          }
          EXPECT_EQ(raised_at, c.raised_at);
          const auto at_return = contents(co_await store->held.get_history("c", 0));
          co_await async::sleep(20000);
          EXPECT_EQ(contents(co_await store->held.get_history("c", 0)), c.kept);
          EXPECT_EQ(at_return, c.kept);
        }(c),
        {.virtual_time = true});
  }
}

async::Task<void> give_up_on_a_turn(std::shared_ptr<test::TimedWrites> store) {
  EXPECT_THROW(co_await async::wait_for(record_turn(store, "c", "Q", "A"), 300), TimeoutError);
}

// The loop's end is one more cut of a turn being recorded: the run that gave up waits for its
// turn's writes as long as the landing's while lasts, and no longer, so the program's end comes
// after the turn, kept whole or not at all, and finds nothing of it left.
TEST(LoopCommon, AGivenUpTurnLandsWholeBeforeTheLoopThenEnds) {
  struct Case {
    std::vector<double> writes_ms;
    std::vector<std::string> kept;
    double gave_up_at;  // the run's TimeoutError
  };
  const std::vector<Case> cases = {
      {{3000, 3000}, {"Q", "A"}, 6000},
      {{3000, 8000}, {"Q"}, 10300},  // the answer's write outlives the while
      {{1e12, 0}, {}, 10300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.writes_ms));
    auto store = std::make_shared<test::TimedWrites>(c.writes_ms);
    {
      async::DefaultEventLoop loop({.virtual_time = true});
      loop.run_until_complete(give_up_on_a_turn(store));
      EXPECT_EQ(loop.time(), c.gave_up_at);
      loop.shutdown();
      EXPECT_EQ(loop.time(), c.gave_up_at);
    }
    EXPECT_EQ(contents(async::run(store->held.get_history("c", 0))), c.kept);
  }
}

// A host's store whose writes hang while `hung` is set (a connection gone dead, no time-out of its
// own) and which counts the writes under way.
class HangingWrites : public ConversationManager {
 public:
  InMemoryConversationManager held;
  bool hung = false;
  int under_way = 0;

 protected:
  async::Task<History> do_get_history(std::string id, std::int64_t limit) override {
    co_return co_await held.get_history(std::move(id), limit);
  }
  async::Task<void> do_add_message(std::string id, MessageMap message) override {
    ++under_way;
    struct Done {
      int& count;
      ~Done() { --count; }
    } done{under_way};
    if (hung) co_await async::sleep(1e12);
    co_await held.add_message(std::move(id), std::move(message));
  }
  async::Task<void> do_reset(std::string id) override { co_await held.reset(std::move(id)); }
};

TEST(LoopCommon, AHungWriteHoldsUpOnlyTheRunThatMadeItAndOnlyForABoundedWhile) {
  auto store = std::make_shared<HangingWrites>();
  async::run(
      [](std::shared_ptr<HangingWrites> store) -> async::Task<void> {
        store->hung = true;
        EXPECT_THROW(co_await async::wait_for(record_turn(store, "c", "Q1", "A1"), 300),
                     TimeoutError);
        store->hung = false;
        // The conversation's next turn, and one with no deadline at all, land at once.
        co_await async::wait_for(record_turn(store, "c", "Q2", "A2"), 10);
        co_await record_turn(store, "c", "Q3", "A3");
        EXPECT_EQ(contents(co_await store->get_history("c", 0)),
                  (std::vector<std::string>{"Q2", "A2", "Q3", "A3"}));

        // A thousand runs cancelled on writes that never answer each raise once the landing's
        // while has cut their write, and leave nothing under way.
        store->hung = true;
        std::vector<async::TaskHandle<void>> runs;
        for (int i = 0; i < 1000; ++i)
          runs.push_back(async::spawn(record_turn(store, "c", "Q", "A")));
        co_await async::sleep(1);
        for (auto& run : runs) run.cancel();
        const double cancelled_at = async::current_loop().time();
        for (auto& run : runs) EXPECT_THROW(co_await run, async::CancelledError);
        EXPECT_EQ(async::current_loop().time() - cancelled_at, async::LANDING_BOUND_MS);
        EXPECT_EQ(store->under_way, 0);
        EXPECT_EQ((co_await store->get_history("c", 0)).size(), 4u);
      }(store),
      {.virtual_time = true});
}

async::Task<void> leave_turns(std::shared_ptr<HangingWrites> store, int count) {
  for (int i = 0; i < count; ++i) async::spawn(record_turn(store, "c", "Q", "A"));
  co_await async::sleep(1);  // every question's write is under way
}

TEST(LoopCommon, TurnsLeftOnAStoreThatNeverAnswersHoldTheLoopsEndOnlyForTheirWhile) {
  auto store = std::make_shared<HangingWrites>();
  store->hung = true;
  async::DefaultEventLoop loop({.virtual_time = true});
  loop.run_until_complete(leave_turns(store, 1000));
  EXPECT_EQ(store->under_way, 1000);
  const double start = loop.time();
  loop.shutdown();
  EXPECT_EQ(loop.time() - start, async::LANDING_BOUND_MS);
  EXPECT_EQ(store->under_way, 0);
}

// A host's store that, once an answer is recorded, records a follow-up turn of the same
// conversation from inside its own write (a summary, a title).
class FollowsUp : public ConversationManager {
 public:
  InMemoryConversationManager held;
  std::shared_ptr<FollowsUp> self;

 protected:
  async::Task<History> do_get_history(std::string id, std::int64_t limit) override {
    co_return co_await held.get_history(std::move(id), limit);
  }
  async::Task<void> do_add_message(std::string id, MessageMap message) override {
    co_await held.add_message(id, message);
    if (self && message.at("role") == "assistant") {
      co_await record_turn(std::exchange(self, nullptr), id, "summarize", "summary");
    }
  }
  async::Task<void> do_reset(std::string id) override { co_await held.reset(std::move(id)); }
};

TEST(LoopCommon, AStoreMayRecordAFollowUpTurnOfTheSameConversationFromItsWrite) {
  auto store = std::make_shared<FollowsUp>();
  store->self = store;
  async::run(
      [](std::shared_ptr<FollowsUp> store) -> async::Task<void> {
        co_await async::wait_for(record_turn(store, "c", "q", "a"), 1000);
        EXPECT_EQ(contents(co_await store->get_history("c", 0)),
                  (std::vector<std::string>{"q", "a", "summarize", "summary"}));
      }(store),
      {.virtual_time = true});
}

// A host's landing whose step runs a turn under the run's own time-out (AgentRequest::timeout):
// the time-out passes while the turn is recorded, between question and answer. The turn's record is
// a landing of its own, shielded from that time-out: it is kept whole, and the run times out once
// it has landed.
TEST(LoopCommon, ATurnWithinAHostsLandingIsKeptWholeWhenItsRunTimesOut) {
  auto store = std::make_shared<test::TimedWrites>(std::vector<double>{1000});
  async::run(
      [](std::shared_ptr<test::TimedWrites> store) -> async::Task<void> {
        auto model = std::make_shared<test::ScriptedLLM>();
        model->reply = "A";
        auto runtime = std::make_shared<AgentRuntime>(
            AgentRuntimeOptions{.conversation = store, .provider = model});
        AgentResult result;
        async::Landing landing;
        co_await landing.run(
            [](std::shared_ptr<AgentRuntime> runtime, AgentResult* result) -> async::Task<void> {
              *result = co_await runtime->execute(
                  {.name = "chat", .input = "Q", .conversation_id = "c", .timeout = 1.5});
            }(runtime, &result));
        EXPECT_EQ(result.status, AgentStatus::TIMEOUT);
        EXPECT_EQ(async::current_loop().time(), 2000);
        const auto at_return = contents(co_await store->held.get_history("c", 0));
        co_await async::sleep(20000);
        EXPECT_EQ(contents(co_await store->held.get_history("c", 0)), at_return);
        EXPECT_EQ(at_return, (std::vector<std::string>{"Q", "A"}));
      }(store),
      {.virtual_time = true});
}

}  // namespace
}  // namespace korvel::runtime::agent::loops
