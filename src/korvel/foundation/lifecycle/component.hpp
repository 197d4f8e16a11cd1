// The base of long-lived host components: a lifecycle state, four lifecycle hooks and a health
// check.
//
// The base drives nothing: no hook is called and no state is changed except by `transition_to`,
// which accepts any state after any other. The owner decides when to call each hook and which
// state to move to; a raising hook leaves the state as it was.
//
//   class Indexer : public FoundationComponent {
//    public:
//     async::Task<void> on_initialize() override { co_await open_index(); }
//     async::Task<void> on_start() override { co_return; }
//     async::Task<void> on_stop() override { co_return; }
//     async::Task<void> on_dispose() override { co_return; }
//     async::Task<foundation::health::HealthReport> health_check() override { co_return {}; }
//   };
//   Indexer indexer;
//   co_await indexer.on_start();
//   co_await indexer.transition_to(FoundationComponentState::RUNNING);
#pragma once

#include <boost/describe.hpp>

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/foundation/health/report.hpp"

namespace korvel::foundation::lifecycle {

// Text values "created", "initializing", "ready", "running", "stopping", "stopped", "error",
// "disposing", "disposed". The order is a listing, not a rule.
enum class FoundationComponentState {
  CREATED,
  INITIALIZING,
  READY,
  RUNNING,
  STOPPING,
  STOPPED,
  ERROR,
  DISPOSING,
  DISPOSED
};
BOOST_DESCRIBE_ENUM(FoundationComponentState, CREATED, INITIALIZING, READY, RUNNING, STOPPING,
                    STOPPED, ERROR, DISPOSING, DISPOSED)

class FoundationComponent {
 public:
  FoundationComponent() = default;
  virtual ~FoundationComponent() = default;

  // The bare name of the component's most derived class.
  virtual std::string name() const;
  FoundationComponentState state() const noexcept { return state_; }

  virtual async::Task<void> on_initialize() = 0;
  virtual async::Task<void> on_start() = 0;
  virtual async::Task<void> on_stop() = 0;
  virtual async::Task<void> on_dispose() = 0;
  virtual async::Task<health::HealthReport> health_check() = 0;

  // Stores `new_state`, checking nothing and calling no hook.
  virtual async::Task<void> transition_to(FoundationComponentState new_state);

 private:
  FoundationComponentState state_ = FoundationComponentState::CREATED;
};

}  // namespace korvel::foundation::lifecycle
