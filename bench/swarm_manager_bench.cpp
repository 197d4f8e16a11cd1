// Swarm messaging and collaboration: a direct send into a mailbox of many live messages, reading
// one organization's messages, a request/reply round trip and a topic fan-out. The send floor
// stamps and stores a copy with nothing around it. A peer-to-peer collaboration of ten in-process
// participants closes the file, beside its floor: the ten participant calls gathered, bare.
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

}  // namespace

BENCHMARK_MAIN();
