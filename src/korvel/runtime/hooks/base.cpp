#include "korvel/runtime/hooks/base.hpp"

namespace korvel::runtime {

async::Task<void> PipelineHook::on_pipeline_start(RuntimeContext&) { co_return; }
async::Task<void> PipelineHook::on_pipeline_end(RuntimeContext&, const StageResult&) { co_return; }
async::Task<void> PipelineHook::on_pipeline_error(RuntimeContext&, std::exception_ptr) {
  co_return;
}

async::Task<std::shared_ptr<RuntimeContext>> StageHook::before(RuntimeContext&) {
  co_return nullptr;
}
async::Task<std::optional<StageResult>> StageHook::after(RuntimeContext&, const StageResult&) {
  co_return std::nullopt;
}

}  // namespace korvel::runtime
