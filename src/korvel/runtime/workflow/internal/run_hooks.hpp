// What the runs a task is in await around the calls they make into the code they were handed.
// Each run has two steps, either of which may be empty: its `before_node` hook (the caller's,
// awaited as each node starts and before each retry), and a check its owner makes before every
// call into that code (a node, an attempt, a reducer, a router, an event callback), such as the
// workflow runtime's look at the run's claim. A run or a node started inside one of a run's nodes
// (a sub-workflow's child run, a map's elements) awaits the innermost run's hook and check as its
// own nodes do, so that what the outer run keeps current stays current while they compute. A
// spawned task copies what it is in, so it may outlive the run: the run empties its steps as it
// ends. A worker thread copies it too: a run on its own loop there awaits no step of another loop.
#pragma once

#include <functional>
#include <memory>

#include "korvel/async/context_var.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {
class EventLoop;
}  // namespace korvel::async

namespace korvel::runtime::workflow::internal {

// A step of a run: an empty task when it has nothing to do at a call, so that a step looked at
// before every call costs little more than its call when it has nothing to do.
using RunStep = std::function<async::Task<void>()>;

// One run the calling task is in, and the run inside whose node it started.
struct RunSteps {
  RunStep hook;
  RunStep check;
  const async::EventLoop* loop = nullptr;
  std::shared_ptr<RunSteps> outer;
};

// The runs the calling task is in, innermost first; null outside any.
std::shared_ptr<RunSteps> current_runs();

// The hook, or the check, of the innermost run of `runs` on this loop that has one, or null. It
// lives as long as `runs` does, and is empty once its run has ended.
const RunStep* live_hook(const std::shared_ptr<RunSteps>& runs);
const RunStep* live_check(const std::shared_ptr<RunSteps>& runs);

// What `step` (null: none) has to do now, to await as it is: an empty task when there is nothing
// to do. The work runs outside the runs: what it starts through the engine (a node, a run) awaits
// no step, so a hook that calls back into the engine does not await itself without end.
async::Task<void> step_work(const RunStep* step);

// Makes a run with `hook` and `check` the innermost run of the calling task while the scope lives;
// its steps are emptied as it ends.
class RunScope {
 public:
  RunScope(RunStep hook, RunStep check);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  std::shared_ptr<RunSteps> run_;
  async::ContextVar<std::shared_ptr<RunSteps>>::Token token_;
};

}  // namespace korvel::runtime::workflow::internal
