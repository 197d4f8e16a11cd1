// An agent that uses the tools of an MCP server: the program starts the npm server-everything
// over its standard streams, lists the server's tools through the MCP tool provider, files them in
// the tool registry, and runs one tool-calling agent turn whose model asks for the server's echo
// and adding tools. It prints each tool call with its result, then the agent's answer.
//
//   mcp_agent [node_modules]
//
// node_modules is the folder holding @modelcontextprotocol/server-everything (default: the one
// the tests install into the build tree, else ./node_modules). Without it the program says how to
// install it and exits 0. The model is the chat-completions endpoint at MCP_AGENT_BASE_URL (with
// MCP_AGENT_API_KEY and MCP_AGENT_MODEL, "gpt-4-turbo" by default) when that is set, otherwise a
// scripted server this program starts on loopback.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/container/builders.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/json.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/tools/mcp/provider.hpp"
#include "korvel/tools/mcp/session.hpp"
#include "korvel/tools/mcp/tool.hpp"
#include "korvel/tools/mcp/transport.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "scripted_model_server.hpp"

namespace {

using namespace korvel;
using Json = chat_engine::ScriptedModelServer::Json;

// Where the server is looked for, and the two steps that put it there: Node.js and npm, then
// the server itself (the build installs it beside the tests' copy).
#ifdef KORVEL_MCP_PEERS_DIR
constexpr const char* DEFAULT_NODE_MODULES = KORVEL_MCP_PEERS_DIR;
constexpr const char* INSTALL_STEPS =
    "install Node.js and npm with `bash scripts/install-deps.sh`, then the server with "
    "`cmake --build " KORVEL_BUILD_DIR " --target korvel_mcp_peers`";
#else
constexpr const char* DEFAULT_NODE_MODULES = "node_modules";
constexpr const char* INSTALL_STEPS =
    "install Node.js and npm with `bash scripts/install-deps.sh`, then the server with "
    "`npm install @modelcontextprotocol/server-everything`";
#endif

const char* const QUESTION = "Echo 'hello from korvel', then add 2 and 3.";

// The offered tool whose name is one of `names`, or empty when the server offers none of them.
std::string offered(const Json& body, std::initializer_list<std::string_view> names) {
  for (const Json& tool : body.value("tools", Json::array())) {
    const std::string name = tool["function"].value("name", "");
    for (std::string_view wanted : names) {
      if (name == wanted) return name;
    }
  }
  return "";
}

Json tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls",
           Json::array({{{"id", id},
                         {"type", "function"},
                         {"function", {{"name", name}, {"arguments", arguments.dump()}}}}})}};
}

// The scripted model: the echo tool first, then the adding tool (named "add" in older releases of
// the server, "get-sum" in newer ones), then a sentence quoting both results.
Json agent_script(const Json& body) {
  std::vector<std::string> results;
  for (const Json& message : body["messages"]) {
    if (message.value("role", "") == "tool") results.push_back(message.value("content", ""));
  }
  if (results.empty()) return tool_call("call_echo", "echo", {{"message", "hello from korvel"}});
  if (results.size() == 1) {
    const std::string add = offered(body, {"add", "get-sum"});
    if (!add.empty()) return tool_call("call_add", add, {{"a", 2}, {"b", 3}});
  }
  std::string answer = "The server answered";
  for (std::size_t i = 0; i < results.size(); ++i) {
    answer += (i ? " and \"" : " \"") + results[i] + "\"";
  }
  return {{"role", "assistant"}, {"content", answer}};
}

struct Endpoint {
  std::string base_url;
  std::string api_key;
  std::string model;
};

async::Task<void> run_agent(std::vector<std::string> server, Endpoint endpoint) {
  // One session to the server for the whole program; the provider and the tools share it.
  auto session = std::make_shared<tools::mcp::MCPSession>(
      std::make_shared<tools::mcp::StdioTransport>(std::move(server)));
  co_await session->initialize();
  auto provider = std::make_shared<tools::mcp::MCPToolProvider>(
      session, tools::mcp::MCPToolProviderOptions{.name = "everything"});
  std::vector<std::string> names = co_await provider->refresh();
  std::cout << "server tools: " << names.size() << " (";
  for (std::size_t i = 0; i < names.size(); ++i) std::cout << (i ? ", " : "") << names[i];
  std::cout << ")\n";

  // The registry lists what may be offered; the runtime runs each call through the provider.
  auto registry = std::make_shared<tools::ToolRegistry>();
  auto runtime =
      std::make_shared<tools::ToolRuntime>(tools::ToolRuntimeOptions{.tool_registry = registry});
  runtime->provider_registry().register_(provider);
  std::vector<std::shared_ptr<tools::Tool>> agent_tools;
  for (tools::ToolDescriptor descriptor : co_await provider->list_tools()) {
    registry->register_descriptor(std::make_shared<tools::ToolDescriptor>(descriptor));
    const std::string name = descriptor.name;
    agent_tools.push_back(
        std::make_shared<tools::mcp::MCPTool>(session, std::move(descriptor), name));
  }

  auto llm =
      std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
          .api_key = endpoint.api_key, .model = endpoint.model, .base_url = endpoint.base_url});
  auto agents = core::create_agent_runtime(
      {.provider = llm, .tools = std::move(agent_tools), .runtime = runtime});

  std::cout << "> " << QUESTION << "\n";
  runtime::agent::AgentResult result =
      co_await agents->execute({.name = "tool", .input = QUESTION, .timeout = 60});
  for (const auto& call : result.calls) {
    std::cout << "  tool call: " << call.name << " " << call.arguments << " -> "
              << host::json_dumps(call.result) << "\n";
  }
  std::cout << "  answer: " << result.output << "\n"
            << "  status: " << host::to_string(result.status) << "\n";
  co_await session->close();
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path node_modules = argc > 1 ? argv[1] : DEFAULT_NODE_MODULES;
  const std::filesystem::path script =
      node_modules / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  if (!std::filesystem::exists(script)) {
    std::cout << "mcp_agent: the MCP server-everything is not installed under " << node_modules
              << "; " << INSTALL_STEPS
              << ", or pass a node_modules folder that holds it (skipped)\n";
    return 0;
  }

  Endpoint endpoint{environment("MCP_AGENT_BASE_URL"), environment("MCP_AGENT_API_KEY"),
                    environment("MCP_AGENT_MODEL")};
  if (endpoint.model.empty()) endpoint.model = "gpt-4-turbo";
  std::optional<chat_engine::ScriptedModelServer> scripted;
  if (endpoint.base_url.empty()) {
    scripted.emplace(agent_script);
    endpoint.base_url = scripted->base_url();
    endpoint.api_key = "scripted-key";
    std::cout << "(model: scripted server at " << endpoint.base_url << ")\n";
  } else {
    std::cout << "(model: " << endpoint.base_url << ")\n";
  }
  try {
    korvel::async::run(run_agent({"node", script.string(), "stdio"}, endpoint));
  } catch (const korvel::host::Exception& e) {
    std::cerr << "mcp_agent: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
