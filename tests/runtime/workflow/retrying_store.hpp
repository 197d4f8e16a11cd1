// A checkpoint store written as a user would write one on a key-value store: atomic by a
// conditional write that reads the latest, decides, and writes only when nothing landed since,
// else reads and decides again. Here another write always lands first once, so every claim is
// called twice. It overrides none of the claim operations, so it keeps claims in the states.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::test {

class RetryingStore : public WorkflowCheckpointInterface {
 public:
  async::Task<std::string> save_checkpoint(std::string id, Value state) override {
    co_return save(id, std::move(state));
  }
  async::Task<std::optional<Value>> load_checkpoint(std::string checkpoint_id) override {
    for (const auto& [run, saved] : rows) {
      for (const StoredCheckpoint& row : saved) {
        if (row.checkpoint_id == checkpoint_id) co_return row.state;
      }
    }
    co_return std::nullopt;
  }
  async::Task<std::optional<Value>> load_latest(std::string id) override {
    if (rows[id].empty()) co_return std::nullopt;
    co_return rows[id].back().state;
  }
  async::Task<std::int64_t> delete_checkpoints(std::string id) override {
    const auto removed = static_cast<std::int64_t>(rows[id].size());
    rows.erase(id);
    co_return removed;
  }
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    for (int attempt = 0;; ++attempt) {
      std::optional<StoredCheckpoint> latest;
      if (!rows[id].empty()) latest = rows[id].back();
      std::optional<Value> state = claim(latest ? &*latest : nullptr);
      ++claim_calls;
      if (!state) co_return std::nullopt;
      if (attempt == 0) continue;  // another write came first: read and decide again
      const std::string saved = save(id, *state);
      co_return StoredCheckpoint{.checkpoint_id = saved, .state = std::move(*state)};
    }
  }

  std::string save(const std::string& id, Value state) {
    const std::string checkpoint_id = "cp_" + std::to_string(++saves);
    rows[id].push_back({.checkpoint_id = checkpoint_id, .state = std::move(state)});
    return checkpoint_id;
  }

  std::map<std::string, std::vector<StoredCheckpoint>> rows;
  int saves = 0;
  int claim_calls = 0;
};

}  // namespace korvel::runtime::workflow::test
