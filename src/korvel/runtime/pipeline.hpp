// The request pipeline: ordered stages run by a strategy under a policy, wrapped by hooks and
// interceptors.
//
// `execute` answers every run with a `Response`: a failure inside the run becomes an error
// response ("error": {"code", "message", "type"}) instead of an exception. Each run gets its own
// budget from the policy and, when its context has none, its own cancellation token.
//
//   PipelineExecutor pipeline({std::make_shared<ValidationStage>()});
//   pipeline.add_stage(std::make_shared<Audit>(), "after:validation");
//   core::Response response = co_await pipeline.execute({.id = "r1", .data = "hi"});
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/runtime/context.hpp"
#include "korvel/runtime/hooks/base.hpp"
#include "korvel/runtime/interceptors/base.hpp"
#include "korvel/runtime/policy.hpp"
#include "korvel/runtime/stages/base.hpp"
#include "korvel/runtime/strategy.hpp"

namespace korvel::runtime {

class PipelineExecutor {
 public:
  // Absent parts get defaults: a SequentialStrategy and a RuntimePolicy with every default.
  explicit PipelineExecutor(StageList stages = {},
                            std::shared_ptr<ExecutionStrategy> strategy = nullptr,
                            std::shared_ptr<RuntimePolicy> policy = nullptr);

  // A copy of the stages in run order.
  StageList stages() const { return *stages_; }
  // The policy itself: changes apply from the next run.
  RuntimePolicy& policy() const { return *policy_; }

  // Appends `stage`, or with "after:{name}" / "before:{name}" places it next to the first stage
  // of that name (appending when there is none or the position is not of that form).
  void add_stage(std::shared_ptr<Stage> stage, std::optional<std::string> position = std::nullopt);
  // Removes every occurrence of this very stage object.
  void remove_stage(const std::shared_ptr<Stage>& stage);
  void add_pipeline_hook(std::shared_ptr<PipelineHook> hook);
  // Files the hook under its `target_stage()`.
  void add_stage_hook(std::shared_ptr<StageHook> hook);
  // Adds the interceptor; the list stays ordered by ascending priority, stable.
  void add_interceptor(std::shared_ptr<Interceptor> interceptor);
  void set_strategy(std::shared_ptr<ExecutionStrategy> strategy);

  // Runs `request` (with the caller's context when given, which the caller may read afterwards)
  // under the policy's pipeline time-out. Never raises for a failed run (a CancelledError a stage,
  // an interceptor or the strategy raised while nobody cancelled the caller is a failure too);
  // failures of the start, end and error hooks and a cancellation of the caller do reach the
  // caller.
  async::Task<core::Response> execute(core::Request request,
                                      std::shared_ptr<RuntimeContext> context = nullptr);

 private:
  async::Task<std::optional<StageResult>> execute_with_interceptors(RuntimeContext& context);
  async::Task<std::optional<StageResult>> execute_stages(RuntimeContext& context);
  async::Task<StageResult> execute_single_stage(Stage& stage, RuntimeContext& context);
  async::Task<core::Response> fail(std::shared_ptr<RuntimeContext> context,
                                   std::exception_ptr error);

  // Never changed in place: a run keeps the list it started with, without a copy of its own.
  std::shared_ptr<const StageList> stages_;
  std::shared_ptr<ExecutionStrategy> strategy_;
  std::shared_ptr<RuntimePolicy> policy_;
  std::vector<std::shared_ptr<PipelineHook>> pipeline_hooks_;
  std::map<std::string, std::vector<std::shared_ptr<StageHook>>> stage_hooks_;
  std::vector<std::shared_ptr<Interceptor>> interceptors_;
};

}  // namespace korvel::runtime
