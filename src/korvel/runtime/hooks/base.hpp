// Observers of a whole pipeline run, and hooks around one named stage.
//
//   class Metrics : public PipelineHook {
//     async::Task<void> on_pipeline_end(RuntimeContext& context, const StageResult&) override {
//       record(context.latency_ms);
//       co_return;
//     }
//   };
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/runtime/context.hpp"
#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

// Notified at the start of every run and then at its end or its failure; does nothing by default.
// A hook's own failure reaches the caller of the run.
class PipelineHook {
 public:
  virtual ~PipelineHook() = default;
  virtual async::Task<void> on_pipeline_start(RuntimeContext& context);
  virtual async::Task<void> on_pipeline_end(RuntimeContext& context, const StageResult& result);
  virtual async::Task<void> on_pipeline_error(RuntimeContext& context, std::exception_ptr error);
};

// Runs around the stage named `target_stage()`: `before` may hand back a replacement context for
// that stage, `after` a replacement result.
class StageHook {
 public:
  virtual ~StageHook() = default;
  virtual std::string target_stage() const = 0;
  virtual async::Task<std::shared_ptr<RuntimeContext>> before(RuntimeContext& context);
  virtual async::Task<std::optional<StageResult>> after(RuntimeContext& context,
                                                        const StageResult& result);
};

}  // namespace korvel::runtime
