#include "korvel/runtime/reflection/analyzers/chain.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/internal/equality_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/analyzers/internal/outcome_result.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

using types::AnalysisResult;
using types::ReflectionType;

// The names every step of one chain may resolve against, gathered once per analysis so the walk
// stays linear: text names in a flat open-addressing table (one allocation, no node per name),
// names of any other kind (numbers, lists, maps) by their equality texts, which name equal values
// alike and unequal ones apart, so a dependency is looked up by its text alone.
class ChainNames {
 public:
  explicit ChainNames(const Value& steps) {
    std::size_t capacity = 16;
    while (capacity < 2 * steps.size()) capacity *= 2;
    slots_.assign(capacity, nullptr);
    for (const Value& step : steps) {
      if (!step.is_object()) continue;
      const auto found = step.find("name");
      // A missing or null name resolves nothing: only a set dependency is ever looked up.
      if (found == step.end() || found->is_null()) continue;
      if (found->is_string()) {
        const std::string& name = found->get_ref<const std::string&>();
        const std::string*& slot = slot_for(name);
        if (slot == nullptr) slot = &name;
      } else if (auto text = host::internal::equality_text(*found)) {
        others_.insert(*std::move(text));
      }
      // A name equal to no value (one holding a NaN) resolves nothing.
    }
  }

  bool resolves(const Value& dependency) {
    if (dependency.is_string())
      return slot_for(dependency.get_ref<const std::string&>()) != nullptr;
    if (others_.empty()) return false;
    const auto text = host::internal::equality_text(dependency);
    return text && others_.contains(*text);
  }

 private:
  // The slot holding `name`, or the empty slot where it belongs.
  const std::string*& slot_for(const std::string& name) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = host::text_hash(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == nullptr || *slots_[i] == name) return slots_[i];
    }
  }

  std::vector<const std::string*> slots_;  // at most half full, so a probe always ends
  host::TextHashSet others_;               // the equality texts of the names that are not texts
};

// Whether the map `step` carries a name equal to the set value `dependency`.
bool names_match(const Value& step, const Value& dependency) {
  const auto name = step.find("name");
  return name != step.end() && host::value_equal(*name, dependency);
}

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
    // Most chains name the step just before (or the step itself): those resolve without the
    // names of the whole list, which are gathered only for the first dependency reaching further.
    if (names_match((*steps)[i - 1], *dependency) || names_match(step, *dependency)) continue;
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
