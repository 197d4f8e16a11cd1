// A checkpoint store that hands each operation of its own to another, for tests that watch or
// change some of them. The claim operations it leaves to the interface's defaults (through
// `claim_latest`), as a user's store of the interface's own members does; a test that wants the
// other store's own forwards them too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::test {

class ForwardingStore : public WorkflowCheckpointInterface {
 public:
  explicit ForwardingStore(std::shared_ptr<WorkflowCheckpointInterface> inner)
      : inner_(std::move(inner)) {}
  async::Task<std::string> save_checkpoint(std::string id, Value state) override {
    return inner_->save_checkpoint(std::move(id), std::move(state));
  }
  async::Task<std::optional<Value>> load_checkpoint(std::string id) override {
    return inner_->load_checkpoint(std::move(id));
  }
  async::Task<std::optional<Value>> load_latest(std::string id) override {
    return inner_->load_latest(std::move(id));
  }
  async::Task<std::int64_t> delete_checkpoints(std::string id) override {
    return inner_->delete_checkpoints(std::move(id));
  }
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    return inner_->claim_latest(std::move(id), std::move(claim));
  }
  async::Task<std::optional<std::string>> save_guarded(std::string id, Value state,
                                                       CheckpointGuard admit) override {
    return inner_->save_guarded(std::move(id), std::move(state), std::move(admit));
  }

 protected:
  std::shared_ptr<WorkflowCheckpointInterface> inner_;
};

}  // namespace korvel::runtime::workflow::test
