#include "korvel/runtime/stages/context_creation.hpp"

#include "korvel/observability/utils/id_generators.hpp"

namespace korvel::runtime {

async::Task<StageResult> ContextCreationStage::execute(RuntimeContext& context,
                                                       NextStage next_stage) {
  if (context.request_id.empty()) context.request_id = observability::utils::generate_request_id();
  if (context.trace_id.empty()) context.trace_id = observability::utils::generate_trace_id();
  if (!context.pipeline_id) context.pipeline_id = "pipe-" + context.request_id;
  co_return co_await next_stage(context);
}

}  // namespace korvel::runtime
