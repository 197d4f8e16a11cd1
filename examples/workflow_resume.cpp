// A workflow that survives a kill: a graph run checkpointed to SQLite after every node, its
// process ended part-way, and a second process that takes the run over where it stopped.
//
//   workflow_resume run DB                 runs the digest to its end, printing each node
//   workflow_resume run DB --die-after N   the same, but the process ends (_exit) after N nodes
//   workflow_resume resume DB              takes over the latest run stored in DB and ends it
//
// The digest fans out to three sources at once (weather, news, markets), joins them in "collect",
// and "summarise" writes the "summary" channel. Every completed node is checkpointed together with
// its channel writes and the run's place in the graph, so the resumed run ends with the very
// channels an uninterrupted run ends with, and what was done is not done again.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace {

using korvel::Value;
using korvel::async::Task;
using namespace korvel::runtime::workflow;

// The exit status of a process ended on purpose by --die-after.
constexpr int kDied = 3;

// This host's own node type: its output is its config's "text" with every `{channel}` filled in
// from the run's channels (a list joined by "; "). It stands in for the real work of a node (a
// fetch, a model call) and notes which nodes this process ran.
class TextNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "text"; }
  Task<bool> validate(const NodeDefinition& node) override {
    co_return node.config.contains("text");
  }
  Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext& context) override {
    ran.insert(node.name);
    Value fields = Value::object();
    for (const auto& [name, value] : context.channels.items()) {
      fields[name] = value.is_array() ? Value(joined(value)) : value;
    }
    const std::string text =
        korvel::host::format_template(node.config["text"].get<std::string>(), fields);
    co_return NodeOutput{.node_name = node.name, .success = true, .output = {{"text", text}}};
  }
  std::set<std::string> ran;

 private:
  static std::string joined(const Value& list) {
    std::vector<std::string> items;
    for (const Value& item : list) items.push_back(korvel::host::str_form(item));
    return fmt::format("{}", fmt::join(items, "; "));
  }
};

// A source node: answers its text and adds it to the "lines" channel, counting one source in.
NodeDefinition source(const std::string& name, const std::string& text) {
  return {.name = name,
          .node_type = "text",
          .config = {{"text", text},
                     {"writes", {{"lines", "$nodes." + name + ".text"}, {"sources", 1}}}}};
}

WorkflowDefinition digest() {
  WorkflowDefinition definition{
      .name = "digest",
      .version = "1",
      .nodes = {source("weather", "Sunny, 21 C"),
                source("news", "Rail strike called off"),
                source("markets", "Index up 0.4%"),
                {.name = "collect",
                 .node_type = "text",
                 .config = {{"text", "{sources} sources in"},
                            {"writes", {{"status", "$nodes.collect.text"}}}}},
                {.name = "summarise",
                 .node_type = "text",
                 .config = {{"text", "{status}: {lines}"},
                            {"writes", {{"summary", "$nodes.summarise.text"}}}}}},
      // No edge reaches the three sources, so they start together: the fan-out. "collect" runs
      // once all three are in: the join.
      .edges = {{.source = "weather", .target = "collect"},
                {.source = "news", .target = "collect"},
                {.source = "markets", .target = "collect"},
                {.source = "collect", .target = "summarise"}},
  };
  // "lines" collects in order, "sources" counts; the other channels keep the last value written.
  definition.channels["lines"] = "append";
  definition.channels["sources"] = "add";
  definition.channel_defaults = {{"lines", Value::array()}, {"sources", 0}};
  return definition;
}

// Prints each completed node; after the `die_after`-th the process ends at once, with no
// clean-up at all, as a crash would end it. Its checkpoint is already stored by then.
Task<void> report(WorkflowChunk chunk, std::shared_ptr<int> completed, int die_after) {
  if (chunk.event_type != "node.completed") co_return;
  fmt::print("  completed {}: {}\n", *chunk.node_name, chunk.output["text"].get<std::string>());
  if (++*completed == die_after) {
    fmt::print("  the process dies here\n");
    std::fflush(stdout);
    _exit(kDied);
  }
}

void print_end(const WorkflowResult& result, const WorkflowInstance& record) {
  fmt::print("status: {}\n", korvel::host::to_string(result.status));
  fmt::print("channels: {}\n", korvel::host::json_dumps(record.channels, {.sort_keys = true}));
}

Task<int> run(WorkflowRuntime& runtime, int die_after) {
  co_await runtime.register_workflow(std::make_shared<WorkflowDefinition>(digest()));
  auto completed = std::make_shared<int>(0);
  const WorkflowResult result = co_await runtime.execute(
      {.workflow_name = "digest"}, {.on_event = [completed, die_after](const WorkflowChunk& chunk) {
        return report(chunk, completed, die_after);
      }});
  const std::string id = result.metadata["workflow_id"].get<std::string>();
  fmt::print("run {} ended\n", id);
  const std::shared_ptr<WorkflowInstance> record = co_await runtime.get_status(id);
  print_end(result, *record);
  co_return 0;
}

Task<int> resume(WorkflowRuntime& runtime, SQLiteCheckpointManager& store, const TextNode& node) {
  // Definitions live in the host's code, not in the store: a new process registers them again.
  co_await runtime.register_workflow(std::make_shared<WorkflowDefinition>(digest()));
  const std::vector<std::string> runs = co_await store.list_runs();
  if (runs.empty()) {
    fmt::print("no run is stored\n");
    co_return 1;
  }
  const std::string& id = runs.front();
  // The process that ran it is gone, so this one may take the run over: `recover` continues it
  // from its latest checkpoint (an ordinary `resume` only continues a run waiting for input).
  fmt::print("taking over run {}\n", id);
  const std::optional<WorkflowResult> result = co_await runtime.recover(id);
  if (!result) {
    fmt::print("run {} was not cut off: nothing to take over\n", id);
    co_return 1;
  }
  std::vector<std::string> kept;
  for (const NodeDefinition& defined : digest().nodes) {
    if (!node.ran.contains(defined.name)) kept.push_back(defined.name);
  }
  fmt::print("not run again: {}\n", fmt::join(kept, ", "));
  const std::shared_ptr<WorkflowInstance> record = co_await runtime.get_status(id);
  print_end(*result, *record);
  co_return 0;
}

int usage() {
  fmt::print(stderr, "usage: workflow_resume run DB [--die-after N] | workflow_resume resume DB\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool dies = args.size() == 4 && args[0] == "run" && args[2] == "--die-after";
  if (!dies && (args.size() != 2 || (args[0] != "run" && args[0] != "resume"))) return usage();
  try {
    const int die_after = dies ? std::stoi(args[3]) : 0;
    // Checkpoints go to the SQLite file: one row after every completed node and one at the end.
    auto store = std::make_shared<SQLiteCheckpointManager>(args[1]);
    WorkflowRuntime runtime({.checkpoint_manager = store});
    // The runtime's engine serves the built-in node types; this host adds its own.
    auto node = std::make_shared<TextNode>();
    runtime.engine()->register_executor(node);
    if (args[0] == "run") return korvel::async::run(run(runtime, die_after));
    return korvel::async::run(resume(runtime, *store, *node));
  } catch (const std::exception& e) {
    fmt::print(stderr, "error: {}\n", e.what());
    return 1;
  }
}
