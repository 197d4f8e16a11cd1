// Agent loops: the cost of one tool-calling turn, and the memory each agent run holds while it
// waits on its model.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "process_memory.hpp"

namespace ka = korvel::async;
using korvel::bench::status_bytes;
namespace agent = korvel::runtime::agent;
using korvel::Value;
using korvel::providers::ProviderResponse;

namespace {

// A model that answers at once: three tool calls, then (once tool results are in) an answer.
class ToolCallingModel : public korvel::providers::LLMProvider {
 protected:
  ka::Task<std::string> do_complete(std::string, korvel::providers::CompleteOptions) override {
    co_return "";
  }
  ka::Generator<std::string> do_stream(std::string, korvel::providers::StreamOptions) override {
    co_return;
  }
  ka::Task<korvel::providers::Embedding> do_embed(std::string) override { co_return {}; }
  ka::Task<ProviderResponse> do_chat(korvel::providers::MessageList messages,
                                     korvel::providers::ChatParameters,
                                     korvel::providers::ChatOptions) override {
    const auto& last = std::get<korvel::core::Message>(messages.items().back());
    if (last.role == "tool") co_return ProviderResponse{.text = "done"};
    ProviderResponse reply{.usage = {.input_tokens = 10, .output_tokens = 5, .total_tokens = 15}};
    reply.tool_calls.emplace();
    for (const char* name : {"add", "upper", "echo"}) {
      reply.tool_calls->push_back(
          {.id = std::string("call-") + name, .name = name, .arguments = Value{{"x", 2}}});
    }
    co_return reply;
  }
};

// A model that answers only once `gate` is set, counting the calls waiting for it.
class WaitingModel : public ToolCallingModel {
 public:
  explicit WaitingModel(std::shared_ptr<ka::Event> gate) : gate_(std::move(gate)) {}
  int waiting = 0;

 protected:
  ka::Task<ProviderResponse> do_chat(korvel::providers::MessageList,
                                     korvel::providers::ChatParameters,
                                     korvel::providers::ChatOptions) override {
    ++waiting;
    co_await gate_->wait();
    co_return ProviderResponse{.text = "done"};
  }

 private:
  std::shared_ptr<ka::Event> gate_;
};

class LocalTool : public korvel::tools::Tool {
 public:
  explicit LocalTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "a local tool"; }
  ka::Task<Value> execute(Value arguments) override { co_return arguments.value("x", 0) + 1; }

 private:
  std::string name_;
};

agent::loops::calling::Toolset local_tools() {
  return {std::make_shared<LocalTool>("add"), std::make_shared<LocalTool>("upper"),
          std::make_shared<LocalTool>("echo")};
}

ka::Task<void> tool_loop_turns(benchmark::State& state,
                               const agent::loops::calling::ToolCallingLoop& loop) {
  const agent::AgentRequest request{.name = "tool", .input = "compute"};
  const agent::AgentContext context{.conversation_id = "bench"};
  auto& runner = const_cast<agent::loops::calling::ToolCallingLoop&>(loop);
  for (auto _ : state) {
    auto result = co_await runner.execute(request, context);
    if (result.calls.size() != 3) state.SkipWithError("the turn did not run three tools");
    benchmark::DoNotOptimize(result);
  }
}

// One run: a model turn that asks for three local tools, then the answering turn.
void BM_ToolLoopTurn(benchmark::State& state) {
  const agent::loops::calling::ToolCallingLoop loop(std::make_shared<ToolCallingModel>(),
                                                    local_tools(), nullptr, nullptr, {"*"});
  ka::run(tool_loop_turns(state, loop));
}

ka::Task<void> one_run(agent::loops::calling::ToolCallingLoop* loop, long* completed) {
  auto result =
      co_await loop->execute({.name = "tool", .input = "hello"}, {.conversation_id = "bench"});
  if (result.status == agent::AgentStatus::COMPLETED) ++*completed;
}

struct Held {
  long resident = 0;
  long heap = 0;
};

// Starts `runs` agent runs, measures the memory they hold while every one waits on its model,
// then lets them all finish. Freed heap pages go back to the system first, so memory that earlier
// runs left in the allocator does not hide what these runs take.
ka::Task<Held> concurrent_runs(int runs, long* completed) {
  auto gate = std::make_shared<ka::Event>();
  auto model = std::make_shared<WaitingModel>(gate);
  agent::loops::calling::ToolCallingLoop loop(model, local_tools(), nullptr, nullptr, {"*"});
  std::vector<ka::TaskHandle<void>> handles;
  handles.reserve(static_cast<std::size_t>(runs));
  malloc_trim(0);
  const long resident_before = status_bytes("VmRSS");
  const auto heap_before = static_cast<long>(mallinfo2().uordblks);
  for (int i = 0; i < runs; ++i) handles.push_back(ka::spawn(one_run(&loop, completed)));
  while (model->waiting < runs) co_await ka::sleep(0);
  const Held held{.resident = status_bytes("VmRSS") - resident_before,
                  .heap = static_cast<long>(mallinfo2().uordblks) - heap_before};
  gate->set();
  for (auto& handle : handles) co_await handle;
  co_return held;
}

void BM_ConcurrentAgents(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  long completed = 0;
  long most_per_run = 0;
  long heap_per_run = 0;
  for (auto _ : state) {
    const Held held = ka::run(concurrent_runs(runs, &completed));
    most_per_run = std::max(most_per_run, held.resident / runs);
    heap_per_run = std::max(heap_per_run, held.heap / runs);
  }
  if (completed != static_cast<long>(runs) * static_cast<long>(state.iterations())) {
    state.SkipWithError("runs did not complete");
  }
  state.counters["runs_per_second"] =
      benchmark::Counter(static_cast<double>(completed), benchmark::Counter::kIsRate);
  state.counters["rss_per_run_bytes"] = static_cast<double>(most_per_run);
  state.counters["heap_per_run_bytes"] = static_cast<double>(heap_per_run);
}

}  // namespace

BENCHMARK(BM_ToolLoopTurn);
BENCHMARK(BM_ConcurrentAgents)->Arg(10000)->Unit(benchmark::kMillisecond);
