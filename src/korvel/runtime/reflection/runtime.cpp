#include "korvel/runtime/reflection/runtime.hpp"

#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/internal/given_or_new.hpp"
#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "korvel/runtime/reflection/analyzers/error.hpp"
#include "korvel/runtime/reflection/analyzers/knowledge.hpp"
#include "korvel/runtime/reflection/analyzers/memory.hpp"
#include "korvel/runtime/reflection/analyzers/reasoning.hpp"
#include "korvel/runtime/reflection/analyzers/tool.hpp"
#include "korvel/runtime/reflection/history/manager.hpp"
#include "korvel/runtime/reflection/strategies/single_pass.hpp"

namespace korvel::runtime::reflection {
namespace {

constexpr const char* DEFAULT_STRATEGY = "single_pass";

using host::internal::given_or_new;

}  // namespace

ReflectionRuntime::ReflectionRuntime(ReflectionRuntimeOptions options)
    : reflection_registry_(given_or_new<registry::InMemoryReflectionRegistry>(
          std::move(options.reflection_registry))),
      strategy_registry_(
          given_or_new<registry::InMemoryStrategyRegistry>(std::move(options.strategy_registry))),
      analyzer_registry_(
          given_or_new<registry::InMemoryAnalyzerRegistry>(std::move(options.analyzer_registry))),
      history_(given_or_new<history::InMemoryReflectionHistoryManager>(
          std::move(options.history_manager))),
      policies_(given_or_new<policies::InMemoryReflectionPolicyManager>(
          std::move(options.policy_manager))) {
  strategy_registry_->register_(DEFAULT_STRATEGY,
                                std::make_shared<strategies::SinglePassStrategy>());
  const std::shared_ptr<interfaces::ReflectionAnalyzerInterface> defaults[] = {
      std::make_shared<analyzers::ReasoningAnalyzer>(),
      std::make_shared<analyzers::ToolAnalyzer>(),
      std::make_shared<analyzers::KnowledgeAnalyzer>(),
      std::make_shared<analyzers::MemoryAnalyzer>(),
      std::make_shared<analyzers::ErrorAnalyzer>(),
      std::make_shared<analyzers::ChainAnalyzer>()};
  for (const auto& analyzer : defaults) analyzer_registry_->register_(analyzer->name(), analyzer);
}

bool ReflectionRuntime::admits(const std::string& execution_id,
                               types::ReflectionType reflection_type) const {
  return policies_->should_reflect(execution_id, reflection_type) &&
         policies_->get_reflection_count(execution_id) + in_flight_.count(execution_id) <
             policies_->get_policies()->max_reflections;
}

std::shared_ptr<interfaces::ReflectionStrategyInterface> ReflectionRuntime::strategy_for(
    const types::ReflectionRequest& request) const {
  if (request.strategy && !request.strategy->empty()) {
    if (auto named = strategy_registry_->get(*request.strategy)) return named;
  }
  return strategy_registry_->get(DEFAULT_STRATEGY);
}

async::Task<types::ReflectionResultPtr> ReflectionRuntime::reflect(
    types::ReflectionRequest request) {
  const types::ReflectionType reflection_type = request.reflection_type;
  if (!admits(request.execution_id, reflection_type)) {
    co_return std::make_shared<types::ReflectionResult>(
        types::ReflectionResult{.execution_id = request.execution_id,
                                .reflection_type = reflection_type,
                                .status = types::ReflectionStatus::CANCELLED,
                                .summary = "Reflection cancelled by policy"});
  }
  observability_.on_reflection_started(request.execution_id, reflection_type);
  auto strategy = strategy_for(request);
  const interfaces::Analyzers analyzers = analyzer_registry_->all();

  types::ReflectionResultPtr result;
  {
    host::internal::InFlightCounts::Slot slot(in_flight_, request.execution_id);
    try {
      result = co_await pipeline_.execute(request, std::move(strategy), analyzers);
    } catch (const async::CancelledError&) {
      observability_.on_reflection_abandoned(request.execution_id);
      throw;
    }
  }
  // From here to the end nothing suspends: the result shows in the registry, the history and
  // the counters at one moment.
  result->reflection_id = host::uuid4();
  policies_->record_reflection(request.execution_id);
  reflection_registry_->register_(result);
  history_->store(result);
  observability_.on_reflection_completed(*result);
  co_return result;
}

async::Generator<types::ReflectionChunk> ReflectionRuntime::reflect_stream(
    types::ReflectionRequest request) {
  const types::ReflectionResultPtr result = co_await reflect(std::move(request));
  co_yield types::ReflectionChunk{.event_type = "reflection.completed",
                                  .reflection_id = result->reflection_id,
                                  .status = result->status,
                                  .summary = result->summary};
}

types::ReflectionResultPtr ReflectionRuntime::get_reflection(const std::string& reflection_id) {
  return reflection_registry_->get(reflection_id);
}

async::Task<bool> ReflectionRuntime::health_check() const { co_return true; }

std::vector<types::ReflectionResultPtr> ReflectionRuntime::do_list_reflections(
    std::optional<std::string> execution_id, std::optional<std::string> reflection_type,
    std::int64_t limit) {
  if (!execution_id) return reflection_registry_->all(limit);
  std::optional<types::ReflectionType> type_filter;
  if (reflection_type && !reflection_type->empty()) {
    type_filter = host::parse<types::ReflectionType>(*reflection_type);
  }
  return history_->list_by_execution(*execution_id, type_filter, limit);
}

}  // namespace korvel::runtime::reflection
