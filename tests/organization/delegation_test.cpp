#include "korvel/organization/delegation/in_memory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/organization/delegation/strategies/single.hpp"
#include "organization/delegation_support.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::organization::delegation {
namespace {

using test::drive;
using test::Organization;
using types::DelegationRequest;
using types::DelegationStatus;

DelegationRequest to(std::string target, Value metadata = Value::object(),
                     Value task_input = Value{{"input", "go"}}) {
  return DelegationRequest{.delegation_id = "d1",
                           .target_agent_id = std::move(target),
                           .task_input = std::move(task_input),
                           .metadata = std::move(metadata)};
}

TEST(DelegationEngine, RefusesTooDeepAndUnknownStrategiesWithoutRunning) {
  Organization org;
  org.add({.agent_id = "w", .agent_type = "chat"});
  InMemoryDelegationEngine engine(org.options());
  struct Case {
    Value metadata;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {Value{{"delegation_depth", 4}}, std::nullopt},
      {Value{{"delegation_depth", "3"}}, std::nullopt},
      {Value{{"delegation_depth", 4.9}}, std::nullopt},
      {Value{{"delegation_depth", -2}}, std::nullopt},
      {Value{{"delegation_depth", 5}}, "max delegation depth exceeded (5)"},
      // Depths beyond 64 bits order as themselves.
      {Value{{"delegation_depth", "12345678901234567890123"}}, "max delegation depth exceeded (5)"},
      {Value{{"delegation_depth", "-12345678901234567890123"}}, std::nullopt},
      {Value{{"delegation_depth", 18446744073709551615u}}, "max delegation depth exceeded (5)"},
      {Value{{"delegation_depth", 1e300}}, "max delegation depth exceeded (5)"},
      {Value{{"delegation_depth", -1e300}}, std::nullopt},
      {Value{{"strategy", "fanout"}}, "unknown delegation strategy: fanout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata.dump());
    org.seen.clear();
    auto result = drive(engine.delegate(to("w", c.metadata)));
    if (c.error) {
      EXPECT_EQ(result->status, DelegationStatus::FAILED);
      EXPECT_EQ(result->error, c.error);
      EXPECT_TRUE(org.seen.empty());
      EXPECT_EQ(engine.stored_result("d1"), result);
    } else {
      EXPECT_EQ(result->status, DelegationStatus::COMPLETED);
    }
  }
  EXPECT_THROW(drive(engine.delegate(to("w", Value{{"delegation_depth", nullptr}}))), TypeError);
  EXPECT_THROW(drive(engine.delegate(to("w", Value{{"delegation_depth", "deep"}}))), ValueError);

  InMemoryDelegationEngine strict({.max_depth = 0});
  EXPECT_EQ(drive(strict.delegate(to("w")))->error, "max delegation depth exceeded (0)");
  EXPECT_EQ(drive(strict.retry("d1"))->error, "unknown delegation");
  EXPECT_EQ(strict.stored_result("d1")->error, "max delegation depth exceeded (0)");
}

TEST(DelegationEngine, OwnStrategiesReplaceTheBuiltIns) {
  Organization org;
  org.add({.agent_id = "w"});
  DelegationStrategies own;
  own.insert_or_assign("only", std::make_shared<strategies::SingleStrategy>());
  InMemoryDelegationEngine engine({.agent_runtime = org.runtime, .strategies = own});
  EXPECT_EQ(drive(engine.delegate(to("w")))->error, "unknown delegation strategy: single");
  EXPECT_EQ(drive(engine.delegate(to("w", Value{{"strategy", "only"}})))->status,
            DelegationStatus::COMPLETED);
}

TEST(DelegationEngine, AnnouncesStartAndOutcome) {
  Organization org;
  org.add({.agent_id = "w"});
  InMemoryDelegationEngine engine(org.options());
  auto done = drive(engine.delegate(to("w")));
  auto failed =
      drive(engine.delegate(DelegationRequest{.delegation_id = "d2", .target_agent_id = "ghost"}));
  EXPECT_EQ(failed->error, "unknown target agent: ghost");
  ASSERT_EQ(org.seen.size(), 4u);
  EXPECT_EQ(org.seen[0], (std::pair<std::string, Value>{
                             "organization.delegation.started",
                             Value{{"delegation_id", "d1"}, {"strategy", "single"}}}));
  EXPECT_EQ(org.seen[1], (std::pair<std::string, Value>{
                             "organization.delegation.completed",
                             Value{{"delegation_id", "d1"}, {"status", "completed"}}}));
  EXPECT_EQ(org.seen[3].first, "organization.delegation.failed");
  EXPECT_EQ(org.seen[3].second, (Value{{"delegation_id", "d2"}, {"status", "failed"}}));
  EXPECT_EQ(done->output,
            (Value{{"output", "chat:go"},
                   {"iterations", 2},
                   {"cost", 0.5},
                   {"usage", to_value(runtime::agent::AgentUsage{.total_tokens = 7})}}));
  EXPECT_DOUBLE_EQ(done->duration_ms, 500.0);

  // A raising handler on the start: the error reaches the caller, nothing runs or is kept.
  auto bus = std::make_shared<events::EventEmitter>();
  bus->on("organization.delegation.started",
          events::make_handler([](events::Event&) { throw host::RuntimeError("handler"); }));
  InMemoryDelegationEngine guarded({.agent_runtime = org.runtime, .events = bus});
  EXPECT_THROW(drive(guarded.delegate(to("w"))), host::RuntimeError);
  EXPECT_EQ(drive(guarded.retry("d1"))->error, "unknown delegation");
}

async::Task<void> cancel_later(InMemoryDelegationEngine& engine, std::string id,
                               std::shared_ptr<types::AgentDescriptor> agent,
                               std::int64_t& load_seen) {
  co_await async::sleep(100);
  load_seen = agent->current_load;
  co_await engine.cancel(id);
}

async::Task<std::shared_ptr<types::DelegationResult>> delegate_and_cancel(
    InMemoryDelegationEngine& engine, std::shared_ptr<types::AgentDescriptor> agent,
    std::int64_t& load_seen) {
  auto canceller = async::spawn(cancel_later(engine, "d1", agent, load_seen));
  auto result = co_await engine.delegate(to("w"));
  co_await canceller;
  co_return result;
}

TEST(DelegationEngine, CancelMidRunAnswersCancelledAndReleasesTheLoad) {
  Organization org;
  auto agent = org.add({.agent_id = "w", .config = Value{{"loop", "slow"}}});
  InMemoryDelegationEngine engine(org.options());
  std::int64_t load_seen = -1;
  auto result = drive(delegate_and_cancel(engine, agent, load_seen));
  EXPECT_EQ(load_seen, 1);
  EXPECT_EQ(agent->current_load, 0);
  EXPECT_EQ(agent->usage_count, 0);
  EXPECT_EQ(result->status, DelegationStatus::CANCELLED);
  EXPECT_EQ(result->error, "delegation cancelled");
  EXPECT_EQ(engine.stored_result("d1"), result);
  EXPECT_EQ(org.seen.back().second, (Value{{"delegation_id", "d1"}, {"status", "cancelled"}}));
}

async::Task<void> cancel_caller(InMemoryDelegationEngine& engine, bool& escaped,
                                bool handled_before = false) {
  auto caller = async::spawn(test_support::by_caller(handled_before, engine.delegate(to("w"))));
  co_await async::sleep(100);
  caller.cancel();
  try {
    co_await caller;
  } catch (const async::CancelledError&) {
    escaped = true;
  }
}

TEST(DelegationEngine, CallerCancellationIsRecordedAndEscapes) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Organization org;
    auto agent = org.add({.agent_id = "w", .config = Value{{"loop", "slow"}}});
    InMemoryDelegationEngine engine(org.options());
    bool escaped = false;
    drive(cancel_caller(engine, escaped, handled_before));
    EXPECT_TRUE(escaped);
    EXPECT_EQ(agent->current_load, 0);
    ASSERT_NE(engine.stored_result("d1"), nullptr);
    EXPECT_EQ(engine.stored_result("d1")->status, DelegationStatus::CANCELLED);
    EXPECT_EQ(org.event_names().back(), "organization.delegation.failed");
  }
}

// A host's strategy that ends with an error of its own: a CancelledError (it stopped a worker of
// its own and awaited it) or a RuntimeError.
class Breaking : public interfaces::DelegationStrategy {
 public:
  explicit Breaking(bool cancels) : cancels_(cancels) {}
  std::string name() const override { return "breaking"; }
  async::Task<types::DelegationResult> execute(DelegationRequest,
                                               interfaces::DelegationExecutor) override {
    if (cancels_) co_await test_support::stop_own_worker();
    throw host::RuntimeError("strategy broke");
  }

 private:
  bool cancels_;
};

// A host's agent runtime whose run ends with a CancelledError of its own (it stopped a worker of
// its own and awaited it).
class OwnCancellingAgents : public runtime::agent::AgentRuntimeInterface {
 public:
  async::Task<runtime::agent::AgentResult> execute(runtime::agent::AgentRequest) override {
    co_await test_support::stop_own_worker();
    co_return runtime::agent::AgentResult{};
  }
  async::Generator<runtime::agent::AgentChunk> stream(runtime::agent::AgentRequest) override {
    co_return;
  }
  std::shared_ptr<runtime::agent::AgentLoop> get(const std::string&) const override {
    return nullptr;
  }
  std::vector<std::shared_ptr<runtime::agent::AgentLoop>> all(
      const std::optional<std::string>&) const override {
    return {};
  }
  async::Task<bool> health_check() override { co_return true; }
};

// A CancelledError the strategy or its target raised of its own, nobody having cancelled the
// delegation or its caller, ends the wait cancelled: the delegation is CANCELLED, announced,
// stored and returned, and no cancel reaches a caller nobody cancelled. A RuntimeError of the
// strategy reaches the caller with nothing recorded.
TEST(DelegationEngine, AnOwnCancelOfTheStrategyOrTargetEndsTheDelegationCancelled) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    for (const std::string part : {"strategy", "target"}) {
      SCOPED_TRACE("own cancel of the " + part);
      Organization org;
      org.add({.agent_id = "w"});
      DelegationStrategies own;
      own.insert_or_assign("breaking", std::make_shared<Breaking>(true));
      own.insert_or_assign("single", std::make_shared<strategies::SingleStrategy>());
      std::shared_ptr<runtime::agent::AgentRuntimeInterface> agents = org.runtime;
      if (part == "target") agents = std::make_shared<OwnCancellingAgents>();
      InMemoryDelegationEngine engine(
          {.agent_runtime = agents, .events = org.events, .strategies = own});
      const auto request = to("w", Value{{"strategy", part == "strategy" ? "breaking" : "single"}});
      const auto result = drive(test_support::by_caller(handled_before, engine.delegate(request)));
      EXPECT_EQ(result->status, DelegationStatus::CANCELLED);
      EXPECT_EQ(result->error, "delegation cancelled");
      EXPECT_EQ(engine.stored_result("d1"), result);
      EXPECT_EQ(org.event_names(), (std::vector<std::string>{"organization.delegation.started",
                                                             "organization.delegation.failed"}));
    }
    Organization org;
    org.add({.agent_id = "w"});
    DelegationStrategies own;
    own.insert_or_assign("breaking", std::make_shared<Breaking>(false));
    InMemoryDelegationEngine engine(
        {.agent_runtime = org.runtime, .events = org.events, .strategies = own});
    EXPECT_THROW(drive(test_support::by_caller(
                     handled_before, engine.delegate(to("w", Value{{"strategy", "breaking"}})))),
                 host::RuntimeError);
    EXPECT_EQ(engine.stored_result("d1"), nullptr);
    EXPECT_EQ(org.event_names(), (std::vector<std::string>{"organization.delegation.started"}));
  }
}

TEST(DelegationEngine, EscalateCancelAndRetryAfterTheRun) {
  Organization org;
  org.add({.agent_id = "w"});
  InMemoryDelegationEngine engine(org.options());
  auto first = drive(engine.delegate(to("w")));
  auto escalated = drive(engine.escalate("d1", "needs a human"));
  EXPECT_EQ(escalated, first);
  EXPECT_EQ(first->status, DelegationStatus::ESCALATED);
  EXPECT_EQ(first->error, "needs a human");
  EXPECT_EQ(org.seen.back(), (std::pair<std::string, Value>{
                                 "organization.delegation.escalated",
                                 Value{{"delegation_id", "d1"}, {"reason", "needs a human"}}}));
  drive(engine.cancel("d1"));
  EXPECT_EQ(first->status, DelegationStatus::CANCELLED);
  EXPECT_EQ(first->error, "needs a human");

  org.seen.clear();
  auto again = drive(engine.retry("d1"));
  EXPECT_NE(again, first);
  EXPECT_EQ(again->status, DelegationStatus::COMPLETED);
  EXPECT_EQ(engine.stored_result("d1"), again);
  EXPECT_EQ(org.event_names(), (std::vector<std::string>{"organization.delegation.started",
                                                         "organization.delegation.completed"}));
  auto fresh = drive(engine.escalate("new", "why"));
  EXPECT_EQ(fresh->status, DelegationStatus::ESCALATED);
  EXPECT_EQ(engine.stored_result("new"), fresh);
  drive(engine.cancel("unknown"));
}

// A registry derived from the in-memory one that notes the fields each update names.
class UpdateNotingRegistry : public registry::InMemoryAgentRegistry {
 public:
  std::vector<std::string> updated{};

 protected:
  async::Task<void> do_update(std::string agent_id, Value updates,
                              interfaces::Tenant tenant) override {
    for (const auto& [key, value] : updates.items()) updated.push_back(key);
    co_await InMemoryAgentRegistry::do_update(std::move(agent_id), std::move(updates),
                                              std::move(tenant));
  }
};

// The same figures whether the engine changes the in-memory registry's descriptors in place or
// goes through the contract of a registry of another type (here one derived from it).
TEST(DelegationExecutor, KeepsRunningAveragesAndLoad) {
  for (const bool derived : {false, true}) {
    SCOPED_TRACE(derived ? "derived registry" : "in-memory registry");
    Organization org;
    auto noting = std::make_shared<UpdateNotingRegistry>();
    if (derived) org.registry = noting;
    auto agent = org.add({.agent_id = "w"});
    InMemoryDelegationEngine engine(org.options());
    std::int64_t load_during = -1;
    org.chat->on_run = [&] { load_during = agent->current_load; };
    drive(engine.delegate(to("w")));
    EXPECT_EQ(load_during, 1);
    EXPECT_EQ(agent->current_load, 0);
    EXPECT_DOUBLE_EQ(agent->avg_latency_ms, 100.0);
    EXPECT_DOUBLE_EQ(agent->success_rate, 1.0);
    EXPECT_EQ(agent->usage_count, 1);

    agent->config = Value{{"loop", "react"}};
    auto result = drive(engine.delegate(to("w")));
    EXPECT_DOUBLE_EQ(agent->avg_latency_ms, 280.0);
    EXPECT_DOUBLE_EQ(agent->success_rate, 0.8);
    EXPECT_EQ(agent->usage_count, 2);
    EXPECT_EQ(result->status, DelegationStatus::FAILED);
    EXPECT_EQ(result->error, "agent status: max_iterations");
    EXPECT_EQ(result->output, (Value{{"output", "react:go"}}));

    // A raising loop releases the load and records nothing.
    agent->config = Value{{"loop", "tool"}};
    EXPECT_THROW(drive(engine.delegate(to("w"))), host::RuntimeError);
    EXPECT_EQ(agent->current_load, 0);
    EXPECT_EQ(agent->usage_count, 2);

    // A run that outlives its time-out ends FAILED "agent status: timeout" and counts.
    agent->config = Value{{"loop", "slow"}};
    auto late = drive(engine.delegate(
        DelegationRequest{.delegation_id = "late", .target_agent_id = "w", .timeout = 0.5}));
    EXPECT_EQ(late->error, "agent status: timeout");
    EXPECT_EQ(agent->usage_count, 3);
    EXPECT_EQ(agent->current_load, 0);

    if (derived) {
      const std::vector<std::string> first_run = {"current_load", "current_load", "avg_latency_ms",
                                                  "success_rate", "usage_count"};
      ASSERT_GE(noting->updated.size(), first_run.size());
      const std::vector<std::string> noted(noting->updated.begin(),
                                           noting->updated.begin() + first_run.size());
      EXPECT_EQ(noted, first_run);
    }
  }
}

TEST(DelegationExecutor, ChoosesTheLoop) {
  struct Case {
    std::string agent_type;
    Value config;
    std::string loop;
  };
  const std::vector<Case> cases = {
      {"tool", Value{{"loop", "react"}}, "react"},  {"tool", Value::object(), "chat"},
      {"react", Value::object(), "react"},          {"", Value{{"loop", ""}}, "chat"},
      {"planner", Value{{"loop", "slow"}}, "slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent_type + " " + c.config.dump());
    Organization org;
    org.add({.agent_id = "w", .agent_type = c.agent_type, .config = c.config});
    InMemoryDelegationEngine engine(org.options());
    auto result = drive(engine.delegate(
        DelegationRequest{.delegation_id = "d", .target_agent_id = "w", .timeout = 1.0}));
    const std::map<std::string, std::shared_ptr<test::ScriptedLoop>> loops = {
        {"chat", org.chat}, {"react", org.react}, {"tool", org.tool}, {"slow", org.slow}};
    for (const auto& [name, loop] : loops) {
      EXPECT_EQ(loop->requests.size(), name == c.loop ? 1u : 0u) << name;
    }
    EXPECT_NE(result, nullptr);
  }

  Organization org;
  InMemoryDelegationEngine unregistered({.agent_runtime = org.runtime});
  EXPECT_THROW(drive(unregistered.delegate(to("tool"))), host::RuntimeError);  // the "tool" loop
  EXPECT_EQ(org.tool->requests.size(), 1u);
  InMemoryDelegationEngine without_runtime({.registry = org.registry});
  EXPECT_EQ(drive(without_runtime.delegate(to("w")))->error, "no agent runtime configured");
}

TEST(DelegationExecutor, BuildsTheAgentRequest) {
  struct Case {
    Value task_input;
    Value metadata;
    std::string input;
    std::int64_t max_iterations;
  };
  const std::vector<Case> cases = {
      {Value{{"input", "exact text"}}, Value::object(), "exact text", 10},
      {Value{{"input", 42}}, Value{{"max_iterations", 3}}, "42", 3},
      {Value{{"input", 1.5}}, Value{{"max_iterations", "3"}}, "1.5", 3},
      {Value{{"a", 1}, {"b", "\u00e9"}}, Value{{"max_iterations", 3.9}},
       "{\"a\": 1, \"b\": \"\\u00e9\"}", 3},
      {Value{{"input", nullptr}, {"a", true}}, Value::object(), "{\"input\": null, \"a\": true}",
       10},
      // Counts beyond 64 bits run as the most the loop can count.
      {Value{{"input", "x"}}, Value{{"max_iterations", 1e300}}, "x",
       std::numeric_limits<std::int64_t>::max()},
      {Value{{"input", "x"}}, Value{{"max_iterations", "99999999999999999999999"}}, "x",
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task_input.dump());
    Organization org;
    org.add({.agent_id = "w"});
    InMemoryDelegationEngine engine(org.options());
    Value metadata = c.metadata;
    metadata["conversation_id"] = "conv";
    drive(engine.delegate(to("w", metadata, c.task_input)));
    ASSERT_EQ(org.chat->requests.size(), 1u);
    EXPECT_EQ(org.chat->requests[0].input, c.input);
    EXPECT_EQ(org.chat->requests[0].max_iterations, c.max_iterations);
    EXPECT_EQ(org.chat->requests[0].conversation_id, "conv");
    EXPECT_EQ(org.chat->requests[0].timeout, 30.0);
  }
  Organization org;
  auto agent = org.add({.agent_id = "w"});
  InMemoryDelegationEngine engine(org.options());
  EXPECT_THROW(drive(engine.delegate(to("w", Value{{"max_iterations", nullptr}}))), TypeError);
  EXPECT_EQ(agent->usage_count, 0);
  EXPECT_TRUE(org.chat->requests.empty());
}

TEST(DelegationExecutor, UsesTheTenantOfTheMetadata) {
  Organization org;
  auto acme = test::agent({.agent_id = "w"});
  drive(org.registry->register_(acme, "acme"));
  InMemoryDelegationEngine engine(org.options());
  EXPECT_EQ(drive(engine.delegate(to("w")))->error, "unknown target agent: w");
  EXPECT_EQ(drive(engine.delegate(to("w", Value{{"tenant", "acme"}})))->status,
            DelegationStatus::COMPLETED);
  EXPECT_EQ(acme->usage_count, 1);
}

}  // namespace
}  // namespace korvel::organization::delegation
