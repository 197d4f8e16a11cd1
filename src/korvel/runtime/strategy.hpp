// How the executor walks its stages for one run.
//
// A strategy never runs a stage itself: it goes through the executor's stage executor, so the
// gates, hooks, recovery and timing apply to every stage.
//
//   executor.set_strategy(std::make_shared<SequentialStrategy>());
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/context.hpp"
#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

using StageList = std::vector<std::shared_ptr<Stage>>;
using StageExecutor = std::function<async::Task<StageResult>(Stage&, RuntimeContext&)>;

class ExecutionStrategy {
 public:
  virtual ~ExecutionStrategy() = default;
  // The run's final result; nothing when no stage ran. The arguments are awaited at once.
  virtual async::Task<std::optional<StageResult>> execute(const StageList& stages,
                                                          RuntimeContext& context,
                                                          const StageExecutor& stage_executor) = 0;
};

// Runs the stages in list order and stops at the first SHORT_CIRCUIT or ERROR result, which it
// returns; otherwise returns the last result. Failures pass unchanged.
class SequentialStrategy : public ExecutionStrategy {
 public:
  async::Task<std::optional<StageResult>> execute(const StageList& stages, RuntimeContext& context,
                                                  const StageExecutor& stage_executor) override;
};

}  // namespace korvel::runtime
