#include "korvel/runtime/reflection/strategies/selective.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {

std::string SelectiveStrategy::name() const { return "selective"; }

std::vector<types::ReflectionType> SelectiveStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> SelectiveStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  const Value* entry = host::find_key(context.metadata, "focus_areas");
  const Value focus = entry == nullptr ? Value::array() : *entry;
  if (!focus.is_null() && !focus.is_array()) {
    throw host::TypeError(
        fmt::format("focus_areas must be a list of names, not {}", host::type_name(focus)));
  }
  internal::PassOptions options;
  if (focus.is_array() && !focus.empty()) {
    options.admits = [&focus](const interfaces::ReflectionAnalyzerInterface& analyzer) {
      const std::string name = analyzer.name();
      return std::any_of(focus.begin(), focus.end(), [&](const Value& wanted) {
        return wanted.is_string() && wanted.get_ref<const std::string&>() == name;
      });
    };
  }
  std::vector<types::AnalysisResult> results;
  co_await internal::run_analyzer_pass(context, analyzers, results, std::move(options));
  co_return interfaces::ReflectionStrategyResult(std::move(results), name(),
                                                 Value{{"focus_areas", focus}});
}

}  // namespace korvel::runtime::reflection::strategies
