#include "korvel/runtime/stages/post_processing.hpp"

namespace korvel::runtime {

async::Task<StageResult> PostProcessingStage::execute(RuntimeContext& context,
                                                      NextStage next_stage) {
  StageResult result = co_await next_stage(context);
  if (result.data.is_null()) {
    if (const Value* output = host::find_key(context.extensions, "execution_result"))
      result.data = *output;
  }
  if (!result.metadata.is_object()) result.metadata = Value::object();
  // Room for the three entries below and the executor's stage time, allocated once.
  result.metadata.get_ref<Value::object_t&>().reserve(result.metadata.size() + 4);
  result.metadata["request_id"] = context.request_id;
  result.metadata["trace_id"] = context.trace_id;
  result.metadata["capability_type"] =
      context.capability_type ? Value(*context.capability_type) : Value(nullptr);
  co_return result;
}

}  // namespace korvel::runtime
