// `ToolCallingLoop`: the agent loop named "tool". It answers by native tool calling: it sends the
// instructions, the history and the input to the provider's `chat` with the tools' schemas, runs
// the tool calls each reply asks for (concurrently, in the reply's order, at most the request's
// "max_tool_concurrency" at once when that is an integer of at least 1), feeds the results back as
// "tool" messages and repeats until a reply asks for no tool, for at most
// max(1, context.max_iterations) turns.
//
//   ToolCallingLoop loop(provider, {search_tool}, store, tool_runtime, {"tool:*"});
//   AgentResult r = co_await loop.execute({.name = "tool", .input = "Who won in 1998?"},
//                                         {.conversation_id = "c1"});
//   auto chunks = loop.stream(request, context);   // one chunk per tool call, then the answer
//
// Required tools (`Tool::required()`) ground the answer: while one was never called the model
// gets a corrective turn; when one was called without usable evidence a refusal turn replaces the
// answer and the status is UNGROUNDED ("grounding" metadata reports the verdict).
//
// A request may bring its own toolset (`AgentRequest::tools`), which replaces the configured one
// for that run; its tools run directly, once the agent's grant covers both their declared
// permissions and those the tool runtime's catalogue gives the same name. Tools of the configured
// toolset run through the tool runtime when there is one (which checks the grant itself), else
// directly after the same check of their declared permissions. The grant is empty unless the host
// gives one; `catalog` lets the runtime run tools outside the configured list.
//
// No provider, an unusable request toolset or a failing model call end the run with an ERROR
// result (or a closing "error" chunk), never an exception; a model failure after earlier turns
// still reports their calls, usage and turn count. Tool failures become "Error: " texts for the
// model. A CancelledError that a tool or the model raised of its own is such a failure; a cancel of
// the run passes through. One loop object serves concurrent runs.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::runtime::agent::loops::calling {

using Toolset = std::vector<std::shared_ptr<tools::Tool>>;

class ToolCallingLoop : public AgentLoop {
 public:
  // Nothing is validated here: a missing provider is reported when a run starts. `permissions` is
  // the agent's grant (empty grants nothing; DEFAULT_TOOL_PERMISSIONS grants everything). The
  // configured tools' names, descriptions, schemas and `required` marks are read once, here.
  explicit ToolCallingLoop(std::shared_ptr<providers::LLMProvider> provider = nullptr,
                           Toolset tools = {},
                           std::shared_ptr<ConversationManager> conversation = nullptr,
                           std::shared_ptr<tools::ToolRuntime> runtime = nullptr,
                           std::vector<std::string> permissions = {}, bool catalog = false);

  std::string name() const override { return "tool"; }
  async::Task<AgentResult> execute(AgentRequest request, AgentContext context) override;
  async::Generator<AgentChunk> stream(AgentRequest request, AgentContext context) override;

 private:
  struct Run;
  struct Turn;

  // What a toolset offers a run: the schema records, the tools by name (a later tool of a name
  // wins) and the names of the required tools.
  struct Offer {
    providers::ToolDeclarations schemas{std::vector<Value>{}};
    ToolsByName tools_by_name{};
    std::set<std::string> required{};
  };
  static Offer offer_of(const Toolset& tools);

  // The tool schema records offered to the model: {"name", "description", "parameters"} per tool.
  static std::vector<Value> schemas(const Toolset& tools);
  // Why `tool` may not run on this agent's grant (its declared permissions plus those the tool
  // runtime's catalogue gives its name), or nothing when it may.
  async::Task<std::optional<std::string>> permission_gap(std::shared_ptr<tools::Tool> tool) const;

  // The run's toolset (the request's own or the configured one), or why the request's is unusable.
  std::variant<const Toolset*, std::string> resolve_toolset(const AgentRequest& request) const;
  async::Task<std::vector<std::string>> catalog_permissions(std::string name) const;
  async::Task<ToolCallRecord> run_one(const ToolsByName& tools_by_name,
                                      const providers::ProviderToolCall& call,
                                      bool request_scoped) const;
  async::Task<std::vector<ToolCallRecord>> execute_calls(
      const ToolsByName& tools_by_name, const std::vector<providers::ProviderToolCall>& calls,
      Value limit, bool request_scoped) const;
  async::Task<std::pair<std::string, bool>> refusal_turn(providers::MessageList messages,
                                                         std::string last_text,
                                                         const AgentRequest& request,
                                                         AgentUsage& usage) const;
  // The run of `execute` once the request is known to be runnable; `scoped` when it brings its
  // own toolset.
  async::Task<AgentResult> run_turns(AgentRequest request, AgentContext context, bool scoped) const;
  void choose_offer(Run& run, bool scoped) const;
  async::Task<void> prepare(Run& run, const AgentContext& context) const;
  async::Task<Turn> take_turn(Run& run, const AgentContext& context) const;
  // The turn's model call; the failure's message when it fails.
  async::Task<std::optional<std::string>> ask_model(Run& run) const;
  // Runs the calls of the latest reply; answers where its records start in the run's records.
  async::Task<std::size_t> tool_turn(Run& run) const;
  // Asks the model again when a required tool was never called; false when none is missing.
  static bool corrective_turn(Run& run);
  async::Task<Turn> answer_turn(Run& run, const AgentContext& context) const;
  static AgentResult finish(Run& run, Turn turn, std::int64_t iterations, double total_start);

  static async::Task<ToolCallRecord> guarded(const ToolCallingLoop* loop,
                                             const ToolsByName& tools_by_name,
                                             const providers::ProviderToolCall& call,
                                             bool request_scoped,
                                             std::shared_ptr<async::Semaphore> slots);

  std::shared_ptr<providers::LLMProvider> provider_;
  Toolset tools_;
  Offer configured_;
  bool catalog_;
  std::shared_ptr<ConversationManager> conversation_;
  std::shared_ptr<tools::ToolRuntime> runtime_;
  std::vector<std::string> permissions_;
};

}  // namespace korvel::runtime::agent::loops::calling
