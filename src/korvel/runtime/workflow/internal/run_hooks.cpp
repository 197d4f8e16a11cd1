#include "korvel/runtime/workflow/internal/run_hooks.hpp"

#include <exception>
#include <utility>

#include "korvel/async/event_loop.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

async::ContextVar<std::shared_ptr<RunSteps>>& run_steps() {
  static async::ContextVar<std::shared_ptr<RunSteps>> steps("korvel.workflow.run_steps",
                                                            std::shared_ptr<RunSteps>{});
  return steps;
}

// The step `member` of the innermost run of `runs` on this loop that has one.
const RunStep* live_step(const std::shared_ptr<RunSteps>& runs, RunStep RunSteps::*member) {
  const async::EventLoop* loop = &async::current_loop();
  for (const RunSteps* run = runs.get(); run != nullptr; run = run->outer.get()) {
    if (run->loop == loop && run->*member) return &(run->*member);
  }
  return nullptr;
}

// Clears the runs for the calling task while the scope lives.
class OutsideRunsScope {
 public:
  OutsideRunsScope() : token_(run_steps().set(nullptr)) {}
  ~OutsideRunsScope() {
    try {
      run_steps().reset(token_);
    } catch (const std::exception&) {
      // Ended outside its task only when the task is dropped unfinished: nothing to restore.
    }
  }
  OutsideRunsScope(const OutsideRunsScope&) = delete;
  OutsideRunsScope& operator=(const OutsideRunsScope&) = delete;

 private:
  async::ContextVar<std::shared_ptr<RunSteps>>::Token token_;
};

async::Task<void> outside_runs(async::Task<void> work) {
  const OutsideRunsScope outside;
  co_await std::move(work);
}

}  // namespace

std::shared_ptr<RunSteps> current_runs() { return run_steps().get(); }

const RunStep* live_hook(const std::shared_ptr<RunSteps>& runs) {
  return live_step(runs, &RunSteps::hook);
}

const RunStep* live_check(const std::shared_ptr<RunSteps>& runs) {
  return live_step(runs, &RunSteps::check);
}

async::Task<void> step_work(const RunStep* step) {
  if (step == nullptr || !*step) return {};
  async::Task<void> work = (*step)();
  if (!work) return {};
  return outside_runs(std::move(work));
}

RunScope::RunScope(RunStep hook, RunStep check)
    : run_(std::make_shared<RunSteps>(RunSteps{.hook = std::move(hook),
                                               .check = std::move(check),
                                               .loop = &async::current_loop(),
                                               .outer = run_steps().get()})),
      token_(run_steps().set(run_)) {}

RunScope::~RunScope() {
  run_->hook = nullptr;
  run_->check = nullptr;
  try {
    run_steps().reset(token_);
  } catch (const std::exception&) {
    // A run's frame ends outside the task that made the scope only when that task is dropped
    // unfinished (at the loop's end); its values went with it, so there is nothing to restore.
  }
}

}  // namespace korvel::runtime::workflow::internal
