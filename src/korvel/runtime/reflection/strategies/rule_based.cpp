#include "korvel/runtime/reflection/strategies/rule_based.hpp"

#include <cstdint>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {
namespace {

// An absent or empty rule text constrains nothing.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

RuleBasedStrategy::RuleBasedStrategy(std::vector<ReflectionRule> rules)
    : rules_(std::move(rules)) {}

std::string RuleBasedStrategy::name() const { return "rule_based"; }

std::vector<types::ReflectionType> RuleBasedStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> RuleBasedStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  std::vector<types::AnalysisResult> results;
  for (const ReflectionRule& rule : rules_) {
    if (given(rule.type) && *rule.type != host::to_string(context.reflection_type)) continue;
    internal::PassOptions options{
        .tag = [label = rule.name.value_or("default")](
                   types::AnalysisResult& result, const interfaces::ReflectionAnalyzerInterface&) {
          result.metadata["rule_applied"] = label;
        }};
    if (given(rule.analyzer)) {
      options.admits =
          [&wanted = *rule.analyzer](const interfaces::ReflectionAnalyzerInterface& analyzer) {
            return analyzer.name() == wanted;
          };
    }
    co_await internal::run_analyzer_pass(context, analyzers, results, std::move(options));
  }
  // Rules that ran nothing leave one plain, untagged pass.
  if (results.empty()) co_await internal::run_analyzer_pass(context, analyzers, results);
  co_return interfaces::ReflectionStrategyResult(
      std::move(results), name(), Value{{"rules_count", static_cast<std::int64_t>(rules_.size())}});
}

}  // namespace korvel::runtime::reflection::strategies
