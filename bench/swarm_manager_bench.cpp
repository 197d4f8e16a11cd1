// Swarm messaging and collaboration: a direct send into a mailbox of many live messages, reading
// one organization's messages, a request/reply round trip and a topic fan-out. The send floor
// stamps and stores a copy with nothing around it. A peer-to-peer collaboration of ten in-process
// participants beside its floor (the ten participant calls gathered, bare), and a governed query
// (policy, permission, resource pattern, three audit entries) beside its floor, the same store
// work through the stores' synchronous forms, close the file.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/swarm/collaboration/in_memory.hpp"
#include "korvel/swarm/communication/in_memory.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/security/in_memory.hpp"

namespace ka = korvel::async;
namespace sc = korvel::swarm::communication;
namespace st = korvel::swarm::types;
using korvel::Value;

namespace {

// Runtimes are rebuilt (untimed) after this many timed operations, so mailboxes stay near the
// size under test.
constexpr int kRebuildEvery = 1000;

st::MessageEnvelope direct(std::string sender, std::string receiver,
                           st::MessageType type = st::MessageType::DIRECT) {
  return st::MessageEnvelope{.message = std::make_shared<st::Message>(st::Message{
                                 .sender_id = std::move(sender),
                                 .receiver_id = std::move(receiver),
                                 .content = {{"text", "hello"}},
                                 .message_type = type,
                             })};
}

ka::Task<std::unique_ptr<sc::InMemoryCommunicationRuntime>> filled(std::int64_t messages,
                                                                   int organizations) {
  auto runtime = std::make_unique<sc::InMemoryCommunicationRuntime>();
  for (std::int64_t i = 0; i < messages; ++i) {
    co_await runtime->send(direct("o" + std::to_string(i % organizations),
                                  "o" + std::to_string((i + 1) % organizations)));
  }
  co_return runtime;
}

ka::Task<void> send_loop(benchmark::State& state) {
  auto runtime = co_await filled(state.range(0), 100);
  int sent = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await runtime->send(direct("o1", "o2")));
    if (++sent % kRebuildEvery == 0) {
      state.PauseTiming();
      runtime = co_await filled(state.range(0), 100);
      state.ResumeTiming();
    }
  }
}

void BM_SendDirect(benchmark::State& state) { ka::run(send_loop(state)); }
BENCHMARK(BM_SendDirect)->Arg(100)->Arg(10000);

void BM_SendDirectFloor(benchmark::State& state) {
  std::vector<st::Message> mailbox;
  mailbox.reserve(kRebuildEvery);
  for (auto _ : state) {
    st::MessageEnvelope env = direct("o1", "o2");
    st::Message& msg = *env.message;
    msg.message_id = korvel::host::uuid4_hex();
    msg.metadata["_sent_at"] = korvel::monotonic_ms() / 1000.0;
    msg.metadata["ttl"] = env.ttl;
    msg.metadata["delivery_guarantee"] = env.delivery_guarantee;
    msg.metadata["retry_count"] = env.retry_count;
    msg.status = st::MessageStatus::SENT;
    mailbox.push_back(msg);
    benchmark::DoNotOptimize(st::Message(msg));
    if (mailbox.size() == kRebuildEvery) mailbox.clear();
  }
}
BENCHMARK(BM_SendDirectFloor);

ka::Task<void> read_loop(benchmark::State& state) {
  auto runtime = co_await filled(state.range(0), 100);
  for (auto _ : state) benchmark::DoNotOptimize(co_await runtime->get_messages("o7"));
}

void BM_GetMessages(benchmark::State& state) { ka::run(read_loop(state)); }
BENCHMARK(BM_GetMessages)->Arg(10000)->Unit(benchmark::kMicrosecond);

ka::Task<void> round_trip_loop(benchmark::State& state) {
  auto runtime = std::make_unique<sc::InMemoryCommunicationRuntime>();
  int done = 0;
  for (auto _ : state) {
    st::Message request =
        co_await runtime->send(direct("a", "b", st::MessageType::REQUEST_RESPONSE));
    co_await runtime->reply(direct("b", "a"), request.correlation_id);
    benchmark::DoNotOptimize(co_await runtime->await_reply(request.correlation_id, "a", 1.0));
    if (++done % kRebuildEvery == 0) {
      state.PauseTiming();
      runtime = std::make_unique<sc::InMemoryCommunicationRuntime>();
      state.ResumeTiming();
    }
  }
}

void BM_RequestReplyRoundTrip(benchmark::State& state) { ka::run(round_trip_loop(state)); }
BENCHMARK(BM_RequestReplyRoundTrip);

ka::Task<std::unique_ptr<sc::InMemoryCommunicationRuntime>> subscribed(std::int64_t count) {
  auto runtime = std::make_unique<sc::InMemoryCommunicationRuntime>();
  for (std::int64_t i = 0; i < count; ++i) {
    co_await runtime->subscribe("news", "o" + std::to_string(i));
  }
  co_return runtime;
}

ka::Task<void> publish_loop(benchmark::State& state) {
  auto runtime = co_await subscribed(state.range(0));
  Value content = {{"headline", "x"}};
  int done = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await runtime->publish("news", "o0", content));
    if (++done % (kRebuildEvery / 10) == 0) {
      state.PauseTiming();
      runtime = co_await subscribed(state.range(0));
      state.ResumeTiming();
    }
  }
}

void BM_PublishFanOut(benchmark::State& state) { ka::run(publish_loop(state)); }
BENCHMARK(BM_PublishFanOut)->Arg(100)->Unit(benchmark::kMicrosecond);

ka::Task<Value> in_process(std::string participant, Value) {
  co_return Value{{"status", "completed"}, {"participant", std::move(participant)}};
}

ka::Task<void> collaborate_loop(benchmark::State& state) {
  korvel::swarm::collaboration::InMemoryCollaborationEngine engine(
      {.executor = in_process, .max_status_entries = 1000});
  st::CollaborationRequest request{.request_id = "r1", .task = {{"input", "plan"}}};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    request.participants.push_back("o" + std::to_string(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(co_await engine.collaborate(request));
}

void BM_CollaboratePeerToPeer(benchmark::State& state) { ka::run(collaborate_loop(state)); }
BENCHMARK(BM_CollaboratePeerToPeer)->Arg(10)->Unit(benchmark::kMicrosecond);

// The floor of a peer-to-peer run: the same executor called once per participant, each with its
// own input carrying the two run keys, the runs awaited together, their outputs paired by id.
ka::Task<void> participants_floor_loop(benchmark::State& state) {
  std::vector<std::string> participants;
  for (std::int64_t i = 0; i < state.range(0); ++i) participants.push_back("o" + std::to_string(i));
  const Value task = {{"input", "plan"}};
  for (auto _ : state) {
    std::vector<ka::Task<Value>> runs;
    runs.reserve(participants.size());
    for (const auto& participant : participants) {
      Value input = task;
      input.get_ref<Value::object_t&>().reserve(input.size() + 2);
      input["_swarm_run_id"] = "r1";
      input["_swarm_tenant"] = nullptr;
      runs.push_back(in_process(participant, std::move(input)));
    }
    std::vector<Value> outputs = co_await ka::gather(std::move(runs));
    Value paired = Value::object();
    paired.get_ref<Value::object_t&>().reserve(participants.size());
    for (std::size_t i = 0; i < participants.size(); ++i) {
      paired[participants[i]] = std::move(outputs[i]);
    }
    benchmark::DoNotOptimize(paired);
  }
}

void BM_CollaboratePeerToPeerFloor(benchmark::State& state) {
  ka::run(participants_floor_loop(state));
}
BENCHMARK(BM_CollaboratePeerToPeerFloor)->Arg(10)->Unit(benchmark::kMicrosecond);

// Ten query rules that do not hold for "acme" (so all ten are tried), one grant and one
// resource pattern; the audit log is bounded so it stays the same size.
struct Governance {
  std::shared_ptr<korvel::swarm::registry::InMemoryAgentOrganizationRegistry> registry =
      std::make_shared<korvel::swarm::registry::InMemoryAgentOrganizationRegistry>();
  std::shared_ptr<korvel::swarm::policy::InMemoryPolicyManager> policy =
      std::make_shared<korvel::swarm::policy::InMemoryPolicyManager>();
  std::shared_ptr<korvel::swarm::security::InMemorySecurityManager> security =
      std::make_shared<korvel::swarm::security::InMemorySecurityManager>(
          korvel::swarm::security::SecurityOptions{.max_audit_entries = 10000});

  ka::Task<void> fill() {
    for (int i = 0; i < 10; ++i) {
      co_await policy->add_rule(std::make_shared<st::PolicyRule>(
          st::PolicyRule{.rule_id = "r" + std::to_string(i),
                         .rule_type = "query",
                         .condition = "organization_id == blocked-" + std::to_string(i),
                         .action = "deny",
                         .priority = i}));
    }
    security->grant("acme", "query");
    security->grant_resource("acme", "swarm/registry");
  }
};

ka::Task<void> governed_query_loop(benchmark::State& state) {
  Governance governance;
  co_await governance.fill();
  korvel::swarm::InMemorySwarmManager manager({.registry = governance.registry,
                                               .policy = governance.policy,
                                               .security = governance.security});
  const st::SwarmRequest request{.request_id = "q1", .organization_id = "acme"};
  for (auto _ : state) benchmark::DoNotOptimize(co_await manager.query(request));
}

void BM_GovernedQuery(benchmark::State& state) { ka::run(governed_query_loop(state)); }
BENCHMARK(BM_GovernedQuery);

// The stores' own work of one governed query, without the manager and without coroutine frames:
// the policy decision over the same context, the permission and pattern verdicts, three audit
// entries and the registry read.
void BM_GovernedQueryFloor(benchmark::State& state) {
  Governance governance;
  ka::run(governance.fill());
  namespace ss = korvel::swarm::security;
  for (auto _ : state) {
    Value context = {{"organization_id", "acme"},
                     {"operation", "query"},
                     {"participants", Value::array()},
                     {"tenant", nullptr}};
    benchmark::DoNotOptimize(governance.policy->decide("query", context));
    bool permitted = governance.security->permitted("acme", "query");
    governance.security->record({.event_type = "check_permission",
                                 .actor = "acme",
                                 .target = "query",
                                 .details = {{"allowed", permitted}}});
    benchmark::DoNotOptimize(governance.security->resource_patterns("acme"));
    bool accessible = governance.security->accessible("acme", "swarm/registry");
    governance.security->record({.event_type = "validate_access",
                                 .actor = "acme",
                                 .target = "swarm/registry",
                                 .details = {{"allowed", accessible}}});
    governance.security->record({.event_type = "swarm.query",
                                 .actor = "acme",
                                 .target = "q1",
                                 .details = {{"verdict", "allowed"}}});
    benchmark::DoNotOptimize(governance.registry->members());
  }
}
BENCHMARK(BM_GovernedQueryFloor);

}  // namespace

BENCHMARK_MAIN();
