// The reflection facade: reflects on one finished agent execution under the reflection policy,
// with the strategy the request names, and files the result where hosts read it back.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::ReflectionRuntime facade;   // "single_pass", six analyzers
//   rt::ReflectionResultPtr result = co_await facade.reflect(
//       {.execution_id = "run-7", .reflection_type = rt::ReflectionType::TOOL});
//   facade.get_reflection(result->reflection_id);   // that result
//   facade.list_reflections("run-7", "tool");       // [that result]
//   facade.get_observability_metrics();   // {"active_reflections": 0, ..., "success_count": 1}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/internal/in_flight_counts.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/history/storage.hpp"
#include "korvel/runtime/reflection/interfaces/runtime.hpp"
#include "korvel/runtime/reflection/observability.hpp"
#include "korvel/runtime/reflection/pipeline/pipeline.hpp"
#include "korvel/runtime/reflection/policies/manager.hpp"
#include "korvel/runtime/reflection/registry/analyzer_registry.hpp"
#include "korvel/runtime/reflection/registry/reflection_registry.hpp"
#include "korvel/runtime/reflection/registry/strategy_registry.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection {

// The stores a runtime files into and reads from; each one given stays shared with the caller
// (who may go on registering into it), each one left null is replaced by a new in-memory one (a
// policy manager with the default policies).
struct ReflectionRuntimeOptions {
  std::shared_ptr<registry::InMemoryReflectionRegistry> reflection_registry{};
  std::shared_ptr<registry::InMemoryStrategyRegistry> strategy_registry{};
  std::shared_ptr<registry::InMemoryAnalyzerRegistry> analyzer_registry{};
  std::shared_ptr<history::ReflectionHistoryStorage> history_manager{};
  std::shared_ptr<policies::InMemoryReflectionPolicyManager> policy_manager{};
};

// Owns its pipeline and its counters. At construction it registers a single-pass strategy under
// "single_pass" and the six analyzers "reasoning", "tool", "knowledge", "memory", "error" and
// "chain" under their names, replacing entries of those names in given registries. Lives on the
// loop thread; several reflections may be in flight at once.
class ReflectionRuntime : public interfaces::ReflectionRuntimeInterface {
 public:
  explicit ReflectionRuntime(ReflectionRuntimeOptions options = {});

  // Reflects on `request`. A reflection the policy refuses answers a CANCELLED result with an
  // empty id and the summary "Reflection cancelled by policy", filed and counted nowhere. The
  // policy's `max_reflections` bounds the recorded reflections of the execution together with
  // those still in flight. An admitted one runs the strategy the request names ("single_pass"
  // when it names none or an unregistered one) over every registered analyzer; its result,
  // completed or failed, gets a fresh id, is counted against the execution, registered, stored
  // and counted as a success or failure. A caller that cancels it meanwhile frees its place and
  // leaves nothing filed. Errors of the stores pass through. The request's `timeout` and
  // `policies` are not read.
  async::Task<types::ReflectionResultPtr> reflect(types::ReflectionRequest request) override;

  // Runs `reflect` on the first `next()`, then yields one "reflection.completed" chunk with the
  // result's id, status and summary, whatever the status. The runtime outlives the generator.
  async::Generator<types::ReflectionChunk> reflect_stream(
      types::ReflectionRequest request) override;

  // The registered result with `reflection_id`, or null.
  types::ReflectionResultPtr get_reflection(const std::string& reflection_id) override;

  // The counters: {"active_reflections", "total_reflections", "success_count", "failed_count"}.
  host::Value get_observability_metrics() const { return observability_.get_metrics(); }

  // Always true.
  async::Task<bool> health_check() const;

 protected:
  // Without `execution_id`, the registered results in registration order (the type is not
  // read); with one (the empty text included), that execution's stored results of the type whose
  // text is `reflection_type` (none or empty: any type). ValueError for an unknown type text.
  std::vector<types::ReflectionResultPtr> do_list_reflections(
      std::optional<std::string> execution_id, std::optional<std::string> reflection_type,
      std::int64_t limit) override;

 private:
  bool admits(const std::string& execution_id, types::ReflectionType reflection_type) const;
  std::shared_ptr<interfaces::ReflectionStrategyInterface> strategy_for(
      const types::ReflectionRequest& request) const;

  std::shared_ptr<registry::InMemoryReflectionRegistry> reflection_registry_;
  std::shared_ptr<registry::InMemoryStrategyRegistry> strategy_registry_;
  std::shared_ptr<registry::InMemoryAnalyzerRegistry> analyzer_registry_;
  std::shared_ptr<history::ReflectionHistoryStorage> history_;
  std::shared_ptr<policies::InMemoryReflectionPolicyManager> policies_;
  pipeline::ReflectionPipeline pipeline_;
  ReflectionObservability observability_;
  // Admitted reflections whose pipeline has not finished, per execution id (absent = none).
  host::internal::InFlightCounts in_flight_;
};

}  // namespace korvel::runtime::reflection
