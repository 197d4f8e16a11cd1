// The engine's own costs: creating and starting it, and one "chat" request through the pipeline,
// the agent runtime, the tool-calling loop and one calculator call through the tool runtime, with
// an in-process model that answers at once (a tool call, then text). The chat reports the heap
// allocations one request makes (`allocs_per_request`), counted by the replaced `operator new`
// below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <variant>

#include "korvel/async/run.hpp"
#include "korvel/core/container/builders.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/runtime/implementation.hpp"
#include "korvel/tools/builtin.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};

void* counted_allocation(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t bytes = size == 0 ? 1 : size;
  void* memory =
      alignment <= alignof(std::max_align_t)
          ? std::malloc(bytes)
          : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size, 0); }
void* operator new[](std::size_t size) { return counted_allocation(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

using namespace korvel;

std::shared_ptr<config::Config> quiet_config() {
  auto config = std::make_shared<config::Config>();
  config->logging.level = "CRITICAL";
  return config;
}

// Answers a user turn with a calculator call and a turn after a tool result with text.
class InstantModel : public providers::LLMProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_return "ok";
  }
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_yield std::string("ok");
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
  async::Task<providers::ProviderResponse> do_chat(providers::MessageList messages,
                                                   providers::ChatParameters,
                                                   providers::ChatOptions) override {
    const bool after_tool = std::visit(
        [](const auto& message) {
          using M = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<M, core::Message>) {
            return message.role == "tool";
          } else {
            return message.role == runtime::model::contracts::MessageRole::TOOL;
          }
        },
        messages.items().back());
    const providers::ProviderUsage usage{
        .input_tokens = 20, .output_tokens = 5, .total_tokens = 25};
    if (after_tool)
      co_return providers::ProviderResponse{.text = "The answer is 5.", .usage = usage};
    // Built in place: a braced list of calls would be copied out of, arguments and all.
    std::vector<providers::ProviderToolCall> calls;
    calls.push_back(
        {.id = "call_1", .name = "calculator", .arguments = map_of({{"expression", "2 + 3"}})});
    co_return providers::ProviderResponse{
        .tool_calls = std::move(calls), .usage = usage, .finish_reason = "tool_calls"};
  }
};

class AgentChat : public runtime::CapabilityImplementation {
 public:
  explicit AgentChat(std::shared_ptr<runtime::agent::AgentRuntime> agents)
      : agents_(std::move(agents)) {}
  async::Task<Value> execute(runtime::RuntimeContext& context) override {
    runtime::agent::AgentResult result =
        co_await agents_->execute({.name = "tool",
                                   .input = context.request->data.get<std::string>(),
                                   .conversation_id = context.request_id,
                                   .timeout = 60});
    co_return Value(std::move(result.output));
  }

 private:
  std::shared_ptr<runtime::agent::AgentRuntime> agents_;
};

void wire_chat(core::Engine& engine) {
  core::Container& container = engine.container();
  tools::builtin::register_builtin_tools(*container.get<tools::ToolRegistry>("tool.registry"));
  auto agents = core::create_agent_runtime(
      {.provider = std::make_shared<InstantModel>(),
       .tools = {std::make_shared<tools::builtin::CalculatorTool>()},
       .middleware = container.get<middleware::MiddlewarePipeline>("middleware_pipeline"),
       .runtime = container.get<tools::ToolRuntime>("tool.runtime")});
  auto entry =
      std::make_shared<capabilities::ImplementationEntry>(capabilities::ImplementationEntry{
          .name = "agent-chat",
          .plugin = "bench",
          .implementation = std::shared_ptr<runtime::CapabilityImplementation>(
              std::make_shared<AgentChat>(agents))});
  engine.capabilities()->register_(
      std::make_shared<capabilities::CapabilityDescriptor>(
          capabilities::CapabilityDescriptor{.name = "chat"}),
      std::make_shared<capabilities::ImplementationList>(capabilities::ImplementationList{entry}));
}

async::Task<void> create_and_start(std::shared_ptr<config::Config> config) {
  core::Engine engine({.config = std::move(config)});
  co_await engine.start();
  benchmark::DoNotOptimize(engine.collector());
}

void BM_EngineCreateStart(benchmark::State& state) {
  auto config = quiet_config();
  for (auto _ : state) async::run(create_and_start(config));
}
BENCHMARK(BM_EngineCreateStart)->Unit(benchmark::kMicrosecond);

async::Task<void> chat_loop(benchmark::State& state, core::Engine& engine) {
  co_await engine.start();
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    core::Response response = co_await engine.run("What is 2 + 3?");
    benchmark::DoNotOptimize(response);
  }
  state.counters["allocs_per_request"] =
      static_cast<double>(allocations.load(std::memory_order_relaxed) - before) /
      static_cast<double>(state.iterations());
  core::Response last = co_await engine.run("What is 2 + 3?");
  if (last.data != "The answer is 5.") state.SkipWithError("the chat did not answer as scripted");
}

void BM_EngineRunChat(benchmark::State& state) {
  core::Engine engine({.config = quiet_config()});
  wire_chat(engine);
  async::run(chat_loop(state, engine));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineRunChat)->Unit(benchmark::kMicrosecond);

}  // namespace
