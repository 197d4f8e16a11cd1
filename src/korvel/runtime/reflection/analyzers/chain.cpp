#include "korvel/runtime/reflection/analyzers/chain.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

#include "korvel/runtime/reflection/analyzers/internal/outcome_result.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

using types::AnalysisResult;
using types::ReflectionType;

// The names every step of one chain may resolve against, gathered once per analysis so the walk
// stays linear: text names hashed, any other kind kept for a value comparison.
class ChainNames {
 public:
  explicit ChainNames(const Value& steps) {
    for (const Value& step : steps) {
      if (!step.is_object()) continue;
      const auto found = step.find("name");
      // A missing or null name resolves nothing: only a set dependency is ever looked up.
      if (found == step.end() || found->is_null()) continue;
      if (found->is_string()) {
        texts_.insert(found->get_ref<const std::string&>());
      } else {
        others_.push_back(&*found);
      }
    }
  }

  bool resolves(const Value& dependency) const {
    if (dependency.is_string()) return texts_.contains(dependency.get_ref<const std::string&>());
    for (const Value* name : others_) {
      if (host::value_equal(*name, dependency)) return true;
    }
    return false;
  }

 private:
  std::unordered_set<std::string_view> texts_;
  std::vector<const Value*> others_;
};

std::vector<std::string> unresolved_steps(const Value& output) {
  std::vector<std::string> findings;
  if (!output.is_object()) return findings;
  const auto steps = output.find("steps");
  if (steps == output.end() || !steps->is_array() || steps->size() < 2) return findings;
  std::optional<ChainNames> names;  // gathered at the first examined dependency
  for (std::size_t i = 1; i < steps->size(); ++i) {
    const Value& step = (*steps)[i];
    if (!step.is_object() || !(*steps)[i - 1].is_object()) continue;
    const auto dependency = step.find("depends_on");
    if (dependency == step.end() || !host::truthy(*dependency)) continue;
    if (!names) names.emplace(*steps);
    if (names->resolves(*dependency)) continue;
    const auto name = step.find("name");
    findings.push_back("Step '" +
                       (name == step.end() ? std::string("None") : host::str_form(*name)) +
                       "' depends on unresolved step");
  }
  return findings;
}

}  // namespace

std::string ChainAnalyzer::name() const { return "chain"; }

std::vector<ReflectionType> ChainAnalyzer::supported_types() const {
  return {ReflectionType::CHAIN, ReflectionType::MULTI_STEP};
}

async::Task<AnalysisResult> ChainAnalyzer::analyze(const types::ReflectionContext& context) {
  std::vector<std::string> findings = unresolved_steps(context.execution_result.output);
  co_return internal::outcome_result(name(), context, std::move(findings),
                                     internal::lowered_by_three_tenths);
}

}  // namespace korvel::runtime::reflection::analyzers
