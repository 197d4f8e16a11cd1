#include "korvel/runtime/strategy.hpp"

namespace korvel::runtime {

async::Task<std::optional<StageResult>> SequentialStrategy::execute(
    const StageList& stages, RuntimeContext& context, const StageExecutor& stage_executor) {
  std::optional<StageResult> result;
  for (const auto& stage : stages) {
    result = co_await stage_executor(*stage, context);
    if (result->status == StageStatus::SHORT_CIRCUIT || result->status == StageStatus::ERROR)
      co_return result;
  }
  co_return result;
}

}  // namespace korvel::runtime
