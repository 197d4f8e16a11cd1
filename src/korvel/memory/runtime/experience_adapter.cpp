#include "korvel/memory/runtime/experience_adapter.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::memory {

ExperienceRuntimeAdapter::ExperienceRuntimeAdapter(std::shared_ptr<MemoryRuntime> runtime)
    : runtime_(std::move(runtime)) {
  if (!runtime_) throw TypeError("runtime must not be null");
}

async::Task<std::optional<std::string>> ExperienceRuntimeAdapter::store(MemoryRecord record,
                                                                        TenantContext context) {
  pipeline::PipelineResult result =
      co_await runtime_->store(std::make_shared<MemoryRecord>(std::move(record)), context);
  if (result.success) co_return std::nullopt;
  co_return result.error.value_or("");
}

async::Task<std::optional<std::vector<MemoryRecord>>> ExperienceRuntimeAdapter::search(
    MemorySearchQuery query, TenantContext context) {
  pipeline::PipelineResult result = co_await runtime_->search(std::move(query), context);
  const pipeline::SearchPage* page = result.page();
  if (!result.success || page == nullptr) co_return std::nullopt;
  co_return page->items;
}

}  // namespace korvel::memory
