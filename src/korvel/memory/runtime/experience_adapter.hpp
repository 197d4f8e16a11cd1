// The experience log's view of the memory runtime: a lesson is stored and recalled through the
// runtime's store and search operations, so it passes the same pipelines, checks and events as
// every other record.
//
// A failed store answers the result's error text (empty when the pipeline gave none); a failed
// search, or one whose result carries no page, answers nothing, which the log reads as "no
// lessons". Errors the runtime raises reach the caller.
//
//   auto runtime = std::make_shared<MemoryRuntime>(registry, reads);
//   ExperienceLog log(std::make_shared<ExperienceRuntimeAdapter>(runtime));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/memory/experience.hpp"
#include "korvel/memory/runtime/runtime.hpp"

namespace korvel::memory {

class ExperienceRuntimeAdapter : public ExperienceRuntime {
 public:
  explicit ExperienceRuntimeAdapter(std::shared_ptr<MemoryRuntime> runtime);

  async::Task<std::optional<std::string>> store(MemoryRecord record,
                                                TenantContext context) override;
  async::Task<std::optional<std::vector<MemoryRecord>>> search(MemorySearchQuery query,
                                                               TenantContext context) override;

 private:
  std::shared_ptr<MemoryRuntime> runtime_;
};

}  // namespace korvel::memory
