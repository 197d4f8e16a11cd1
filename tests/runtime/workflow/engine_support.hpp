// Executors and helpers the workflow engine and runtime tests share.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::test {

// Runs a node as its config says, in this order: "sleep_ms" sleeps first (loop time); "raise"
// throws a RuntimeError with that text; "fail_times" n fails the first n attempts of the node;
// "fail" (an error text) fails; "wait" waits, and so does "wait_unless" while the run's input
// lacks that key (an approval); else it succeeds with "output" (default
// {"node": name}). "invalid" makes `validate` answer false. Every attempt is logged with the loop
// time at its start and the run's tenant; an attempt cancelled while it sleeps is logged in
// `cancelled`.
class ScriptedNode : public WorkflowNodeInterface {
 public:
  explicit ScriptedNode(std::string type = "scripted") : type_(std::move(type)) {}

  std::string_view node_type() const override { return type_; }

  async::Task<bool> validate(const NodeDefinition& node) override {
    ++validations;
    co_return !node.config.contains("invalid");
  }

  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    attempts.emplace_back(node.name, async::current_loop().time());
    tenants.push_back(context.tenant_id);
    const int attempt = ++calls[node.name];
    const Value& config = node.config;
    if (config.contains("sleep_ms")) {
      try {
        co_await async::sleep(config["sleep_ms"].get<double>());
      } catch (const async::CancelledError&) {
        cancelled.push_back(node.name);
        throw;
      }
    }
    if (config.contains("raise")) throw RuntimeError(config["raise"].get<std::string>());
    NodeOutput output{.node_name = node.name, .success = true};
    if (config.contains("fail_times") && attempt <= config["fail_times"].get<int>()) {
      output.success = false;
      output.error = "attempt " + std::to_string(attempt) + " failed";
    } else if (config.contains("fail")) {
      output.success = false;
      output.error = config["fail"].get<std::string>();
    } else if (config.contains("wait") ||
               (config.contains("wait_unless") &&
                !context.input.contains(config["wait_unless"].get<std::string>()))) {
      output.success = false;
      output.waiting = true;
    } else {
      output.output = config.contains("output") ? config["output"] : Value{{"node", node.name}};
    }
    if (config.contains("own_retries")) output.metadata["retries"] = config["own_retries"];
    co_return output;
  }

  int validations = 0;
  std::map<std::string, int> calls;
  std::vector<std::pair<std::string, double>> attempts;
  std::vector<std::string> cancelled;
  std::vector<std::optional<std::string>> tenants;

 private:
  std::string type_;
};

// A definition named "flow" from the map forms of its nodes and edges, plus top-level `extra`.
inline WorkflowDefinition definition_of(std::vector<Value> nodes, std::vector<Value> edges = {},
                                        Value extra = Value::object()) {
  Value data{
      {"name", "flow"}, {"nodes", Value(std::move(nodes))}, {"edges", Value(std::move(edges))}};
  for (auto& [key, value] : extra.items()) data[key] = value;
  return WorkflowDefinition::from_dict(data);
}

// The map form of a node run by ScriptedNode.
inline Value scripted(std::string name, Value config = Value::object(),
                      Value extra = Value::object()) {
  Value node{{"name", std::move(name)}, {"node_type", "scripted"}, {"config", std::move(config)}};
  for (auto& [key, value] : extra.items()) node[key] = value;
  return node;
}

inline Value edge(std::string source, std::string target, std::string type = "success") {
  return Value{{"source", std::move(source)}, {"target", std::move(target)}, {"edge_type", type}};
}

// "refund": approve -> charge -> notify, each a node of the type "step".
inline WorkflowDefinition refund_flow() {
  auto step = [](const char* name) {
    return Value{{"name", name}, {"node_type", "step"}, {"config", Value::object()}};
  };
  auto edge = [](const char* from, const char* to) {
    return Value{{"source", from}, {"target", to}, {"edge_type", "success"}};
  };
  return WorkflowDefinition::from_dict(
      Value{{"name", "refund"},
            {"nodes", Value::array({step("approve"), step("charge"), step("notify")})},
            {"edges", Value::array({edge("approve", "charge"), edge("charge", "notify")})}});
}

// Collects events as "type" or "type:node".
struct EventLog {
  std::vector<WorkflowChunk> chunks;
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const WorkflowChunk& chunk : chunks) {
      out.push_back(chunk.node_name ? chunk.event_type + ":" + *chunk.node_name : chunk.event_type);
    }
    return out;
  }
  EventCallback callback() {
    return [this](const WorkflowChunk& chunk) { return record(this, chunk); };
  }

 private:
  static async::Task<void> record(EventLog* log, WorkflowChunk chunk) {
    log->chunks.push_back(std::move(chunk));
    co_return;
  }
};

// Saves nothing once `dead` is set: what a store holds of a run whose process died.
class DyingStore : public InMemoryCheckpointManager {
 public:
  async::Task<std::string> save_checkpoint(std::string workflow_id, Value state) override {
    if (dead) throw RuntimeError("the process that saves is gone");
    return InMemoryCheckpointManager::save_checkpoint(std::move(workflow_id), std::move(state));
  }
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string workflow_id,
                                                            CheckpointClaim claim) override {
    if (dead) throw RuntimeError("the process that saves is gone");
    return InMemoryCheckpointManager::claim_latest(std::move(workflow_id), std::move(claim));
  }
  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override {
    if (dead) throw RuntimeError("the process that saves is gone");
    return InMemoryCheckpointManager::save_guarded(std::move(workflow_id), std::move(state),
                                                   std::move(admit));
  }
  bool dead = false;
};

}  // namespace korvel::runtime::workflow::test
