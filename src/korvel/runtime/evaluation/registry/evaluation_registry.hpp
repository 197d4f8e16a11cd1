// Finished evaluation results by `evaluation_id`, in the order ids were first registered.
//
//   InMemoryEvaluationRegistry results;
//   auto result = std::make_shared<types::EvaluationResult>(
//       types::EvaluationResult{.evaluation_id = "e-1"});
//   results.register_(result->evaluation_id, result);
//   results.get("e-1");     // the very record registered, or null
//   results.remove("e-1");  // the removed record, or null
#pragma once

#include <cstdint>
#include <string>

#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::registry {

class InMemoryEvaluationRegistry : public internal::NamedRegistry<types::EvaluationResultPtr> {
 public:
  // Removes `name` and answers its item; null (and no change) when absent.
  types::EvaluationResultPtr remove(const std::string& name) {
    return items_.pop(name).value_or(nullptr);
  }
  // The number of entries, null items included.
  std::int64_t count() const { return static_cast<std::int64_t>(items_.size()); }
};

}  // namespace korvel::runtime::evaluation::registry
