#include "korvel/runtime/workflow/checkpoint.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::runtime::workflow {
namespace {

// How often a save draws an id before giving up on a source that keeps repeating stored ones.
constexpr int kIdAttempts = 5;

const Value& map_of(const Value& value, std::string_view key) {
  if (!value.is_object()) {
    throw host::TypeError(fmt::format("{}: expected dict, got {}", key, host::type_name(value)));
  }
  return value;
}

const Value& list_of(const Value& value, std::string_view key) {
  if (!value.is_array()) {
    throw host::TypeError(fmt::format("{}: expected list, got {}", key, host::type_name(value)));
  }
  return value;
}

// Node name to output map, each output map checked.
Value node_outputs_of(const Value& outputs, std::string_view key) {
  for (const auto& [node, output] : map_of(outputs, key).items()) {
    // The failing key's name is only built for the error.
    if (!output.is_object()) map_of(output, fmt::format("{}[{}]", key, host::repr_string(node)));
  }
  return outputs;
}

}  // namespace

async::Task<std::optional<std::string>> WorkflowCheckpointInterface::save_guarded(
    std::string workflow_id, Value state, CheckpointGuard admit) {
  auto saved_state = std::make_shared<Value>(std::move(state));
  std::optional<StoredCheckpoint> saved =
      co_await claim_latest(std::move(workflow_id),
                            [saved_state, admit = std::move(admit)](
                                const StoredCheckpoint* latest) -> std::optional<Value> {
                              if (!admit(latest)) return std::nullopt;
                              return std::move(*saved_state);
                            });
  if (!saved) co_return std::nullopt;
  co_return std::move(saved->checkpoint_id);
}

Value checkpoint_state(const WorkflowInstance& instance) {
  Value visits = Value::object();
  auto& counts = visits.get_ref<Value::object_t&>();
  counts.reserve(instance.visits.size());
  // The map's keys are distinct: appending skips the look-up per key.
  for (const auto& [node, count] : instance.visits) counts.emplace_back(node, count);
  Value waiting = Value::array();
  if (const Value* listed =
          host::find_key(map_of(instance.metadata, "metadata"), "waiting_nodes")) {
    waiting = list_of(*listed, "waiting_nodes");
  }
  Value state = Value::object();
  state["workflow_id"] = instance.workflow_id;
  state["workflow_name"] = instance.workflow_name;
  state["workflow_version"] = instance.workflow_version;
  state["status"] = host::to_string(instance.status);
  state["input"] = map_of(instance.input, "input");
  state["node_outputs"] = node_outputs_of(instance.output, "output");
  state["channels"] = map_of(instance.channels, "channels");
  state["visits"] = std::move(visits);
  state["waiting_nodes"] = std::move(waiting);
  state["created_at"] = instance.created_at;
  state["updated_at"] = instance.updated_at;
  return state;
}

WorkflowInstance instance_from_state(const Value& state) {
  map_of(state, "checkpoint state");
  WorkflowInstance instance;
  instance.workflow_id = host::as_string(host::at_key(state, "workflow_id"));
  instance.workflow_name = host::as_string(host::at_key(state, "workflow_name"));
  instance.workflow_version = host::as_string(host::at_key(state, "workflow_version"));
  instance.status = host::parse<WorkflowStatus>(host::as_string(host::at_key(state, "status")));
  instance.input = map_of(host::at_key(state, "input"), "input");
  instance.output = node_outputs_of(host::at_key(state, "node_outputs"), "node_outputs");
  if (const Value* channels = host::find_key(state, "channels")) {
    instance.channels = map_of(*channels, "channels");
  }
  if (const Value* visits = host::find_key(state, "visits")) {
    for (const auto& [node, count] : map_of(*visits, "visits").items()) {
      instance.visits.insert_or_assign(node, host::as_int(count));
    }
  }
  if (const Value* created = host::find_key(state, "created_at")) {
    instance.created_at = host::as_float(*created);
  }
  if (const Value* updated = host::find_key(state, "updated_at")) {
    instance.updated_at = host::as_float(*updated);
  }
  Value waiting = Value::array();
  if (const Value* listed = host::find_key(state, "waiting_nodes")) {
    waiting = list_of(*listed, "waiting_nodes");
  }
  instance.metadata = Value{{"waiting_nodes", std::move(waiting)}};
  return instance;
}

std::string new_checkpoint_id() { return "cp_" + host::uuid4_hex().substr(0, 8); }

InMemoryCheckpointManager::InMemoryCheckpointManager(CheckpointIdSource ids)
    : ids_(std::move(ids)) {}

std::string InMemoryCheckpointManager::store(const std::string& workflow_id, Value state) {
  // 32 random bits clash near 10^5 saves: an id already stored is drawn again rather than
  // overwriting another run's checkpoint.
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    std::string id = ids_();
    if (checkpoints_.contains(id)) continue;
    checkpoints_.insert_or_assign(id,
                                  StoredCheckpoint{.checkpoint_id = id, .state = std::move(state)});
    by_workflow_[workflow_id].push_back(id);
    return id;
  }
  throw host::RuntimeError(fmt::format("no free checkpoint id after {} draws", kIdAttempts));
}

const StoredCheckpoint* InMemoryCheckpointManager::latest(const std::string& workflow_id) const {
  const std::vector<std::string>* ids = by_workflow_.get(workflow_id);
  if (!ids || ids->empty()) return nullptr;
  const StoredCheckpoint* stored = checkpoints_.get(ids->back());
  if (!stored || stored->state.is_null()) return nullptr;
  return stored;
}

async::Task<std::string> InMemoryCheckpointManager::save_checkpoint(std::string workflow_id,
                                                                    Value state) {
  co_return store(workflow_id, std::move(state));
}

async::Task<std::optional<Value>> InMemoryCheckpointManager::load_checkpoint(
    std::string checkpoint_id) {
  const StoredCheckpoint* stored = checkpoints_.get(checkpoint_id);
  if (!stored || stored->state.is_null()) co_return std::nullopt;
  co_return stored->state;
}

async::Task<std::optional<Value>> InMemoryCheckpointManager::load_latest(std::string workflow_id) {
  const StoredCheckpoint* found = latest(workflow_id);
  if (!found) co_return std::nullopt;
  co_return found->state;
}

async::Task<std::int64_t> InMemoryCheckpointManager::delete_checkpoints(std::string workflow_id) {
  std::vector<std::string>* ids = by_workflow_.get(workflow_id);
  if (!ids) co_return 0;
  const auto removed = static_cast<std::int64_t>(ids->size());
  for (const std::string& id : *ids) checkpoints_.erase(id);
  by_workflow_.erase(workflow_id);
  co_return removed;
}

async::Task<std::optional<StoredCheckpoint>> InMemoryCheckpointManager::claim_latest(
    std::string workflow_id, CheckpointClaim claim) {
  // Read, decision and save run without suspending: no other task on the loop comes between.
  std::optional<Value> state = claim(latest(workflow_id));
  if (!state) co_return std::nullopt;
  std::string id = store(workflow_id, *state);
  co_return StoredCheckpoint{.checkpoint_id = std::move(id), .state = std::move(*state)};
}

async::Task<std::optional<std::string>> InMemoryCheckpointManager::save_guarded(
    std::string workflow_id, Value state, CheckpointGuard admit) {
  // Read, guard and save run without suspending, as a claim does; the guard is handed the
  // stored checkpoint itself, not a copy.
  if (!admit(latest(workflow_id))) co_return std::nullopt;
  co_return store(workflow_id, std::move(state));
}

async::Task<std::vector<std::string>> InMemoryCheckpointManager::list_checkpoints(
    std::string workflow_id) {
  const std::vector<std::string>* ids = by_workflow_.get(workflow_id);
  co_return ids ? *ids : std::vector<std::string>{};
}

}  // namespace korvel::runtime::workflow
