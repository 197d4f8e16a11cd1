// The main example: a host program that creates the engine from a configuration file, registers
// a "chat" capability backed by the agent runtime with the calculator and current-time tools, and
// sends a few requests end to end, printing each answer, the tool calls, tokens and cost.
//
//   chat_engine [config.yaml]
//
// The model is the chat-completions endpoint at CHAT_ENGINE_BASE_URL (with CHAT_ENGINE_API_KEY and
// CHAT_ENGINE_MODEL, "gpt-4-turbo" by default) when that is set, otherwise a scripted server this
// program starts on loopback. The cost is the model's list price for the tokens used.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/container/builders.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/json.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/implementation.hpp"
#include "korvel/runtime/model/cost/default.hpp"
#include "korvel/tools/builtin.hpp"
#include "scripted_model_server.hpp"

namespace {

using namespace korvel;

// The "chat" capability: one agent run with tools per request.
class AgentChat : public runtime::CapabilityImplementation {
 public:
  AgentChat(std::shared_ptr<runtime::agent::AgentRuntime> agents, std::string model)
      : agents_(std::move(agents)), model_(std::move(model)) {}

  async::Task<Value> execute(runtime::RuntimeContext& context) override {
    std::string question = host::str_form(context.request->data);
    runtime::agent::AgentResult result = co_await agents_->execute(
        {.name = "tool", .input = question, .conversation_id = context.request_id, .timeout = 60});
    Value calls = Value::array();
    for (const auto& call : result.calls) {
      calls.push_back(
          {{"tool", call.name}, {"arguments", call.arguments}, {"result", call.result}});
    }
    co_return Value{{"answer", result.output},
                    {"status", host::to_string(result.status)},
                    {"tool_calls", calls},
                    {"tokens", result.usage.total_tokens},
                    {"cost", cost_of(result)}};
  }

 private:
  // The loop's own figure when it priced the run, else the list price of the model's tokens.
  double cost_of(const runtime::agent::AgentResult& result) const {
    if (result.cost > 0) return result.cost;
    return prices_
        .estimate_cost(model_, result.usage.total_input_tokens, result.usage.total_output_tokens)
        .estimated_cost;
  }

  std::shared_ptr<runtime::agent::AgentRuntime> agents_;
  std::string model_;
  runtime::model::cost::DefaultCostCalculator prices_;
};

struct Endpoint {
  std::string base_url;
  std::string api_key;
  std::string model;
};

// Puts the model, the tools and the "chat" capability in place on `engine`.
void wire_chat(core::Engine& engine, const Endpoint& endpoint) {
  core::Container& container = engine.container();
  auto llm =
      std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
          .api_key = endpoint.api_key, .model = endpoint.model, .base_url = endpoint.base_url});

  // The tools run through the container's tool runtime, which finds them in its registry.
  tools::builtin::register_builtin_tools(*container.get<tools::ToolRegistry>("tool.registry"));
  auto agents = core::create_agent_runtime(
      {.provider = llm,
       .tools = {std::make_shared<tools::builtin::CalculatorTool>(),
                 std::make_shared<tools::builtin::CurrentTimeTool>()},
       .middleware = container.get<middleware::MiddlewarePipeline>("middleware_pipeline"),
       .runtime = container.get<tools::ToolRuntime>("tool.runtime")});
  container.override_providers({{"agent.runtime", core::make_object_provider(agents)}});

  auto entry =
      std::make_shared<capabilities::ImplementationEntry>(capabilities::ImplementationEntry{
          .name = "agent-chat",
          .plugin = "chat_engine",
          .implementation = std::shared_ptr<runtime::CapabilityImplementation>(
              std::make_shared<AgentChat>(agents, endpoint.model))});
  engine.capabilities()->register_(
      std::make_shared<capabilities::CapabilityDescriptor>(
          capabilities::CapabilityDescriptor{.name = "chat"}),
      std::make_shared<capabilities::ImplementationList>(capabilities::ImplementationList{entry}));
}

async::Task<void> ask_all(core::Engine& engine) {
  const std::vector<std::string> questions = {"What is 12 * (3 + 4)?", "What time is it now?",
                                              "How much is 2 ** 10 - 24?"};
  for (const auto& question : questions) {
    core::Response response = co_await engine.run(question);
    std::cout << "> " << question << "\n";
    if (response.data.is_null()) {
      std::cout << "  error: " << host::json_dumps(response.metadata["error"]) << "\n\n";
      continue;
    }
    const Value& data = response.data;
    std::cout << "  answer: " << host::str_form(data["answer"]) << "\n";
    for (const auto& call : data["tool_calls"]) {
      std::cout << "  tool call: " << host::str_form(call["tool"]) << " "
                << host::str_form(call["arguments"]) << " -> " << host::json_dumps(call["result"])
                << "\n";
    }
    std::cout << "  tokens: " << data["tokens"] << ", cost: $" << host::str_form(data["cost"])
              << ", status: " << host::str_form(data["status"]) << "\n\n";
  }
}

async::Task<void> run_example(std::string config_path, Endpoint endpoint) {
  core::Engine engine({.config_path = std::move(config_path)});
  wire_chat(engine, endpoint);
  co_await engine.scoped([](core::Engine& e) { return ask_all(e); });
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string config_path = argc > 1 ? argv[1] : "examples/chat_engine.yaml";
  Endpoint endpoint{environment("CHAT_ENGINE_BASE_URL"), environment("CHAT_ENGINE_API_KEY"),
                    environment("CHAT_ENGINE_MODEL")};
  if (endpoint.model.empty()) endpoint.model = "gpt-4-turbo";
  std::optional<chat_engine::ScriptedModelServer> scripted;
  if (endpoint.base_url.empty()) {
    scripted.emplace();
    endpoint.base_url = scripted->base_url();
    endpoint.api_key = "scripted-key";
    std::cout << "(model: scripted server at " << endpoint.base_url << ")\n\n";
  } else {
    std::cout << "(model: " << endpoint.base_url << ")\n\n";
  }
  try {
    korvel::async::run(run_example(config_path, endpoint));
  } catch (const korvel::host::Exception& e) {
    std::cerr << "chat_engine: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
