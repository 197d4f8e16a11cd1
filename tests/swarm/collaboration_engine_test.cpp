#include "korvel/swarm/collaboration/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/async/event.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/swarm/extensions/interfaces.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::collaboration {
namespace {

using test::drive;
using types::CollaborationRequest;
using types::CollaborationResult;
using types::CollaborationStrategyType;

constexpr const char* kLogger = "korvel.swarm.collaboration.in_memory";

// Answers each participant with the status the test set for it ("completed" by default).
struct Participants {
  std::map<std::string, Value> status;
  std::vector<Value> inputs;
  static async::Task<Value> run(Participants* self, std::string participant, Value input) {
    self->inputs.push_back(input);
    auto found = self->status.find(participant);
    co_return Value{{"status", found == self->status.end() ? Value("completed") : found->second}};
  }
  ParticipantExecutor executor() {
    return [this](std::string p, Value input) { return run(this, std::move(p), std::move(input)); };
  }
};

// A strategy that answers a fixed result, or waits on `gate` first, or raises.
class Scripted : public extensions::CollaborationStrategyExtension {
 public:
  std::string label = "scripted";
  Value input = {{"x", 1}, {"_swarm_run_id", "old"}};
  std::shared_ptr<async::Event> gate;
  bool raise = false;
  Value seen_input;
  std::string name() const override { return label; }
  async::Task<CollaborationResult> execute(CollaborationRequest request,
                                           ParticipantExecutor executor,
                                           std::shared_ptr<types::CollaborationSession>) override {
    if (gate) co_await gate->wait();
    if (raise) throw ValueError("strategy broke");
    seen_input = input;
    Value output = co_await executor("p", input);
    co_return CollaborationResult{
        .request_id = request.request_id, .status = "completed", .output = {{"p", output}}};
  }
};

CollaborationRequest request(
    std::string id, std::vector<std::string> participants = {"a", "b"},
    CollaborationStrategyType strategy = CollaborationStrategyType::PEER_TO_PEER) {
  return CollaborationRequest{.request_id = std::move(id),
                              .strategy = strategy,
                              .participants = std::move(participants),
                              .task = {{"input", "plan"}}};
}

std::shared_ptr<events::EventEmitter> recording_bus(
    std::vector<std::pair<std::string, Value>>& log) {
  auto bus = std::make_shared<events::EventEmitter>();
  for (const char* name : {"swarm.collaboration.started", "swarm.collaboration.completed"}) {
    bus->on(name,
            events::make_handler([&log](events::Event& e) { log.emplace_back(e.name, e.data); }));
  }
  return bus;
}

TEST(CollaborationStatus, DerivesTheFinalStatusFromParticipantStatuses) {
  struct Row {
    const char* name;
    Value output;
    const char* own;
    const char* expected;
  };
  const Row rows[] = {
      {"mixed",
       {{"a", {{"status", "completed"}}}, {"b", {{"status", "failed"}}}},
       "completed",
       "partial"},
      {"none completed",
       {{"a", {{"status", "failed"}}}, {"b", {{"status", "error"}}}},
       "completed",
       "failed"},
      {"no statuses keeps the strategy's", {{"a", 1}}, "completed", "completed"},
      {"all completed keeps the strategy's partial",
       {{"a", {{"status", "completed"}}}},
       "partial",
       "partial"},
      {"nested statuses count",
       {{"a", {{"status", "completed"}, {"output", {{"status", "failed"}}}}}},
       "completed",
       "partial"},
      {"non-text status counts nothing",
       {{"a", {{"status", 3}}}, {"b", {{"status", nullptr}}}},
       "",
       "completed"},
      {"a status map is walked",
       {{"a", {{"status", {{"status", "completed"}}}}}},
       "completed",
       "completed"},
      {"inside lists",
       {{"tiers", Value::array({Value{{"status", "failed"}}})}},
       "completed",
       "failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(derive_status(CollaborationResult{.status = row.own, .output = row.output}),
              row.expected);
  }
}

TEST(CollaborationEngine, RefusedRunsAreFailedResultsWithoutEvents) {
  std::vector<std::pair<std::string, Value>> events;
  InMemoryCollaborationEngine bare({.events = recording_bus(events)});
  auto r = request("r1");
  r.strategy = CollaborationStrategyType("nothing");
  auto no_executor = drive(bare.collaborate(r));
  EXPECT_EQ(no_executor.metadata, (Value{{"error", "no participant executor configured"}}));
  EXPECT_EQ(drive(bare.get_status("r1")), "failed");

  Participants participants;
  InMemoryCollaborationEngine engine(
      {.executor = participants.executor(), .events = recording_bus(events)});
  auto unknown = drive(engine.collaborate(r));
  EXPECT_EQ(unknown, (CollaborationResult{
                         .request_id = "r1",
                         .status = "failed",
                         .output = Value::object(),
                         .participants = {"a", "b"},
                         .metadata = {{"error", "unknown collaboration strategy: nothing"}}}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(drive(engine.get_status("r9", "never")), "unknown");
  EXPECT_EQ(engine.namespaces().size(), 1u);
}

TEST(CollaborationEngine, RunsTheStrategyAndAnnouncesIt) {
  std::vector<std::pair<std::string, Value>> events;
  Participants participants{.status = {{"b", "failed"}}};
  InMemoryCollaborationEngine engine(
      {.executor = participants.executor(), .events = recording_bus(events)});
  auto result = drive(engine.collaborate(request("r1"), "t"));
  EXPECT_EQ(result.status, "partial");
  EXPECT_EQ(drive(engine.get_status("r1", "t")), "partial");
  EXPECT_EQ(
      events,
      (std::vector<std::pair<std::string, Value>>{
          {"swarm.collaboration.started", {{"request_id", "r1"}, {"strategy", "peer_to_peer"}}},
          {"swarm.collaboration.completed", {{"request_id", "r1"}, {"status", "partial"}}}}));
  ASSERT_EQ(participants.inputs.size(), 2u);
  EXPECT_EQ(participants.inputs[0],
            (Value{{"input", "plan"}, {"_swarm_run_id", "r1"}, {"_swarm_tenant", "t"}}));

  auto scripted = std::make_shared<Scripted>();
  scripted->raise = true;
  events.clear();
  InMemoryCollaborationEngine broken(
      {.executor = participants.executor(),
       .events = recording_bus(events),
       .strategies = std::make_shared<StrategyMap>(StrategyMap{{"scripted", scripted}})});
  auto r = request("r2");
  r.strategy = CollaborationStrategyType("scripted");
  EXPECT_EQ(drive(broken.collaborate(r)).metadata, (Value{{"error", "strategy broke"}}));
  EXPECT_EQ(events.size(), 1u);  // started only
  EXPECT_EQ(drive(broken.get_status("r2")), "failed");
  EXPECT_EQ(drive(broken.collaborate(request("r3"))).metadata["error"],
            "unknown collaboration strategy: peer_to_peer");
}

TEST(CollaborationEngine, RunKeysAreAddedToACopyAndExtensionsComeFirst) {
  Participants participants;
  auto scripted = std::make_shared<Scripted>();
  scripted->label = "peer_to_peer";
  auto registry = std::make_shared<extensions::OrganizationExtensionRegistry>();
  registry->register_collaboration(scripted);
  InMemoryCollaborationEngine engine({.executor = participants.executor(),
                                      .strategies = std::make_shared<StrategyMap>(),
                                      .extensions = registry});
  drive(engine.collaborate(request("r1")));
  ASSERT_EQ(participants.inputs.size(), 1u);  // the extension ran, not the built-in
  EXPECT_EQ(participants.inputs[0],
            (Value{{"x", 1}, {"_swarm_run_id", "r1"}, {"_swarm_tenant", nullptr}}));
  EXPECT_EQ(scripted->seen_input["_swarm_run_id"], "old");
}

async::Task<void> crowded(InMemoryCollaborationEngine& engine, std::shared_ptr<async::Event> gate) {
  auto r1 = async::spawn(engine.collaborate(request("r1")));
  auto r2 = async::spawn(engine.collaborate(request("r2")));
  co_await async::sleep(1.0);
  auto r3 = request("r3");
  r3.strategy = CollaborationStrategyType("nothing");
  co_await engine.collaborate(r3);
  gate->set();
  co_await r1;
  co_await r2;
}

TEST(CollaborationEngine, EvictsFinishedEntriesOldestFirstAndWarnsOnce) {
  Participants participants;
  logging::LogCapture capture;
  InMemoryCollaborationEngine engine(
      {.executor = participants.executor(), .max_status_entries = 2});
  for (const char* id : {"r1", "r2", "r3"}) drive(engine.collaborate(request(id)));
  EXPECT_EQ(drive(engine.get_status("r1")), "unknown");
  EXPECT_EQ(drive(engine.get_status("r3")), "completed");
  drive(engine.collaborate(request("r4")));
  EXPECT_EQ(test_support::messages_from(capture, kLogger).size(), 1u);

  logging::LogCapture second;
  auto gate = std::make_shared<async::Event>();
  auto scripted = std::make_shared<Scripted>();
  scripted->label = "peer_to_peer";
  scripted->gate = gate;
  InMemoryCollaborationEngine busy(
      {.executor = participants.executor(),
       .strategies = std::make_shared<StrategyMap>(StrategyMap{{"peer_to_peer", scripted}}),
       .max_status_entries = 1});
  drive(crowded(busy, gate));
  auto messages = test_support::messages_from(second, kLogger);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "swarm collaboration status table for namespace '__default__' is over "
            "max_status_entries=1; finished runs are being evicted oldest-first, so get_status for "
            "one of them now answers 'unknown' rather than what it reported");
  EXPECT_EQ(messages[1],
            "swarm collaboration status table holds 2 entries in namespace '__default__', over "
            "max_status_entries=1, and none of the excess has finished \xE2\x80\x94 a running "
            "entry is never evicted, so the cap is not enforced while they run");
  EXPECT_EQ(drive(busy.get_status("r3")), "unknown");
}

async::Task<void> cancel_while_running(InMemoryCollaborationEngine& engine) {
  auto run = async::spawn(engine.collaborate(request("r1")));
  co_await async::sleep(1.0);
  run.cancel();
  try {
    co_await run;
  } catch (const async::CancelledError&) {
  }
}

TEST(CollaborationEngine, CancelledOrUnannouncedRunsDoNotStayRunning) {
  Participants participants;
  auto scripted = std::make_shared<Scripted>();
  scripted->label = "peer_to_peer";
  scripted->gate = std::make_shared<async::Event>();
  InMemoryCollaborationEngine engine(
      {.executor = participants.executor(),
       .strategies = std::make_shared<StrategyMap>(StrategyMap{{"peer_to_peer", scripted}})});
  drive(cancel_while_running(engine));
  EXPECT_EQ(drive(engine.get_status("r1")), "cancelled");
  // So it is for a caller that handled a cancel of its own before, at once.
  EXPECT_TRUE(drive(test_support::cancelled_at_once_after_a_handled_cancel(
      engine.collaborate(request("r2")), 1.0)));
  EXPECT_EQ(drive(engine.get_status("r2")), "cancelled");

  auto bus = std::make_shared<events::EventEmitter>();
  bus->on("swarm.collaboration.started",
          events::make_handler([](events::Event&) { throw ValueError("bus down"); }));
  InMemoryCollaborationEngine loud({.executor = participants.executor(), .events = bus});
  EXPECT_THROW(drive(loud.collaborate(request("r1"))), ValueError);
  EXPECT_EQ(drive(loud.get_status("r1")), "failed");
  EXPECT_TRUE(participants.inputs.empty());
}

// Participant "b" ends with a CancelledError of its own (it stopped a worker of its own and
// awaited it); the others answer "completed".
async::Task<Value> b_stops_its_worker(std::string participant, Value) {
  if (participant == "b") co_await test_support::stop_own_worker();
  co_return Value{{"status", "completed"}};
}

// A participant's own CancelledError, nobody having cancelled the run's caller, fails the run like
// any error of a participant: a "failed" result naming it, never a run left "cancelled".
TEST(CollaborationEngine, AParticipantsOwnCancelFailsTheRun) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    std::vector<std::pair<std::string, Value>> events;
    InMemoryCollaborationEngine engine(
        {.executor = b_stops_its_worker, .events = recording_bus(events)});
    const auto result =
        drive(test_support::by_caller(handled_before, engine.collaborate(request("r1"))));
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.metadata, (Value{{"error", "CancelledError"}}));
    EXPECT_EQ(drive(engine.get_status("r1")), "failed");
    EXPECT_EQ(events.size(), 1u);  // started only
  }
}

TEST(CollaborationEngine, NamespaceCapRefusesANewTenantBeforeAnything) {
  Participants participants;
  InMemoryCollaborationEngine engine({.executor = participants.executor(), .max_namespaces = 1});
  drive(engine.collaborate(request("r1"), "a"));
  EXPECT_THROW(drive(engine.collaborate(request("r1"), "b")), types::SwarmCapacityError);
  drive(engine.collaborate(request("r2")));
  EXPECT_EQ(participants.inputs.size(), 4u);
}

}  // namespace
}  // namespace korvel::swarm::collaboration
