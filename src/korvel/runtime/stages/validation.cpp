#include "korvel/runtime/stages/validation.hpp"

#include "korvel/runtime/errors.hpp"

namespace korvel::runtime {

namespace {
StageResult refused(std::string field, std::string reason) {
  return {.status = StageStatus::SHORT_CIRCUIT,
          .error = std::make_exception_ptr(ValidationError(std::move(field), std::move(reason)))};
}
}  // namespace

async::Task<StageResult> ValidationStage::execute(RuntimeContext& context, NextStage next_stage) {
  if (!context.request) co_return refused("request", "Request is required");
  if (context.request->id.empty()) co_return refused("request.id", "Request ID is required");
  if (!context.cancellation_token)
    co_return refused("cancellation_token", "Cancellation token is required");
  co_return co_await next_stage(context);
}

}  // namespace korvel::runtime
