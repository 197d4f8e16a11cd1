#include "korvel/runtime/workflow/checkpoint.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/workflow/internal/claim_entry.hpp"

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
  // The claim may be called again (a store retrying its conditional write): each call answers a
  // copy of the state, which stays whole for the next.
  std::optional<StoredCheckpoint> saved =
      co_await claim_latest(std::move(workflow_id),
                            [state = std::move(state), admit = std::move(admit)](
                                const StoredCheckpoint* latest) -> std::optional<Value> {
                              if (!admit(latest)) return std::nullopt;
                              return state;
                            });
  if (!saved) co_return std::nullopt;
  co_return std::move(saved->checkpoint_id);
}

async::Task<std::optional<double>> WorkflowCheckpointInterface::renew_claim(std::string workflow_id,
                                                                            std::string runtime,
                                                                            double lease_seconds) {
  // Read once the store decides, so that the term counts from then.
  auto renewed_at = std::make_shared<double>(0.0);
  std::optional<StoredCheckpoint> saved = co_await claim_latest(
      std::move(workflow_id),
      [runtime = std::move(runtime), lease_seconds,
       renewed_at](const StoredCheckpoint* latest) -> std::optional<Value> {
        const Value* claim = latest != nullptr ? internal::claim_in(latest->state) : nullptr;
        if (claim == nullptr || !internal::claim_names(*claim, runtime)) return std::nullopt;
        Value renewed = latest->state;
        *renewed_at = host::now_utc().epoch_seconds();
        internal::set_term(renewed["claim"], *renewed_at, lease_seconds);
        return renewed;
      });
  if (!saved) co_return std::nullopt;
  co_return *renewed_at;
}

async::Task<std::optional<Value>> WorkflowCheckpointInterface::load_claim(std::string workflow_id) {
  auto found = std::make_shared<std::optional<Value>>();
  co_await claim_latest(
      std::move(workflow_id), [found](const StoredCheckpoint* latest) -> std::optional<Value> {
        const Value* claim = latest != nullptr ? internal::claim_in(latest->state) : nullptr;
        *found = claim != nullptr ? std::optional<Value>(*claim) : std::nullopt;
        return std::nullopt;
      });
  co_return std::move(*found);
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

std::string InMemoryCheckpointManager::store(const std::string& workflow_id, Value state,
                                             Value claim, bool keep_same) {
  // 32 random bits clash near 10^5 saves: an id already stored is drawn again rather than
  // overwriting another run's checkpoint.
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    std::string id = ids_();
    if (checkpoints_.contains(id)) continue;
    record_claim(workflow_id, id, state, std::move(claim), keep_same);
    checkpoints_.insert_or_assign(id,
                                  StoredCheckpoint{.checkpoint_id = id, .state = std::move(state)});
    by_workflow_[workflow_id].push_back(id);
    return id;
  }
  throw host::RuntimeError(fmt::format("no free checkpoint id after {} draws", kIdAttempts));
}

void InMemoryCheckpointManager::record_claim(const std::string& workflow_id, const std::string& id,
                                             const Value& state, Value claim, bool keep_same) {
  if (!state.is_object()) {
    // A state that is no map names no claim; the guard is handed the state itself.
    claims_.erase(workflow_id);
    return;
  }
  const Value* status = host::find_key(state, "status");
  StoredCheckpoint& record = claims_[workflow_id];
  record.checkpoint_id = id;
  if (keep_same && record.state.is_object()) {
    const Value* kept_status = host::find_key(record.state, "status");
    const Value* kept_claim = host::find_key(record.state, "claim");
    const bool same_status =
        status != nullptr ? kept_status != nullptr && *kept_status == *status : !kept_status;
    // A save renewing the claim rewrites the record as a new holder's would.
    if (same_status && internal::claim_change(kept_claim ? *kept_claim : Value(), claim) ==
                           internal::ClaimChange::none) {
      return;
    }
  }
  Value head = Value::object();
  if (status != nullptr) head["status"] = *status;
  if (!claim.is_null()) head["claim"] = std::move(claim);
  record.state = std::move(head);
}

std::string InMemoryCheckpointManager::store_claimed(const std::string& workflow_id, Value state,
                                                     bool keep_same) {
  Value claim = internal::take_claim(state);
  return store(workflow_id, std::move(state), std::move(claim), keep_same);
}

const StoredCheckpoint* InMemoryCheckpointManager::latest(const std::string& workflow_id) const {
  const std::vector<std::string>* ids = by_workflow_.get(workflow_id);
  if (!ids || ids->empty()) return nullptr;
  const StoredCheckpoint* stored = checkpoints_.get(ids->back());
  if (!stored || stored->state.is_null()) return nullptr;
  return stored;
}

StoredCheckpoint* InMemoryCheckpointManager::claim_record(const std::string& workflow_id) {
  const auto record = claims_.find(workflow_id);
  return record == claims_.end() ? nullptr : &record->second;
}

std::optional<StoredCheckpoint> InMemoryCheckpointManager::claimed_latest(
    const std::string& workflow_id) {
  const StoredCheckpoint* stored = latest(workflow_id);
  if (!stored) return std::nullopt;
  StoredCheckpoint seen = *stored;
  if (const StoredCheckpoint* record = claim_record(workflow_id)) {
    if (const Value* claim = internal::claim_in(record->state)) seen.state["claim"] = *claim;
  }
  return seen;
}

async::Task<std::string> InMemoryCheckpointManager::save_checkpoint(std::string workflow_id,
                                                                    Value state) {
  // The state is kept as given; the claim it carries, if any, is its checkpoint's claim.
  const Value* claim = internal::claim_in(state);
  Value named = claim != nullptr ? *claim : Value();
  co_return store(workflow_id, std::move(state), std::move(named), false);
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
  claims_.erase(workflow_id);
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
  const std::optional<StoredCheckpoint> seen = claimed_latest(workflow_id);
  std::optional<Value> state = claim(seen ? &*seen : nullptr);
  if (!state) co_return std::nullopt;
  std::string id = store_claimed(workflow_id, *state, false);
  co_return StoredCheckpoint{.checkpoint_id = std::move(id), .state = std::move(*state)};
}

async::Task<std::optional<std::string>> InMemoryCheckpointManager::save_guarded(
    std::string workflow_id, Value state, CheckpointGuard admit) {
  // Read, guard and save run without suspending, as a claim does. The guard is handed the run's
  // claim record itself (the latest checkpoint's id, a status and the claim); a run without one
  // (none saved, or a state that is no map) the latest as stored. A save naming the holder and
  // status the record names leaves the record (and the claim's term) as it is.
  const StoredCheckpoint* head = claim_record(workflow_id);
  if (!admit(head ? head : latest(workflow_id))) co_return std::nullopt;
  co_return store_claimed(workflow_id, std::move(state), true);
}

async::Task<std::optional<double>> InMemoryCheckpointManager::renew_claim(std::string workflow_id,
                                                                          std::string runtime,
                                                                          double lease_seconds) {
  // The claim is renewed in the record, the checkpoint left as it is.
  StoredCheckpoint* record = claim_record(workflow_id);
  if (!record) co_return std::nullopt;
  const auto claim = record->state.find("claim");
  if (claim == record->state.end() || !internal::claim_names(*claim, runtime)) {
    co_return std::nullopt;
  }
  const double now = host::now_utc().epoch_seconds();
  internal::set_term(*claim, now, lease_seconds);
  co_return now;
}

async::Task<std::optional<Value>> InMemoryCheckpointManager::load_claim(std::string workflow_id) {
  const StoredCheckpoint* record = claim_record(workflow_id);
  const StoredCheckpoint* stored = record ? record : latest(workflow_id);
  const Value* claim = stored ? internal::claim_in(stored->state) : nullptr;
  if (claim == nullptr) co_return std::nullopt;
  co_return *claim;
}

async::Task<std::vector<std::string>> InMemoryCheckpointManager::list_checkpoints(
    std::string workflow_id) {
  const std::vector<std::string>* ids = by_workflow_.get(workflow_id);
  co_return ids ? *ids : std::vector<std::string>{};
}

}  // namespace korvel::runtime::workflow
