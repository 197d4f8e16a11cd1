// Runs analyzers as a list of rules directs: each rule that applies to the context's type runs
// the analyzers it names (or all) that serve that type, tagging their results with the rule's
// label; when the rules ran nothing, one plain pass runs untagged.
//
//   RuleBasedStrategy strategy({{.type = "tool", .analyzer = "tool", .name = "tools first"}});
//   types::ReflectionContext context{.reflection_type = types::ReflectionType::TOOL};
//   interfaces::Analyzers analyzers;  // the registered ones
//   auto result = co_await strategy.execute(context, analyzers);
//   result.metadata;  // {"rules_count": 1}
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::strategies {

// One rule. An absent or empty `type` applies to every reflection type, else only to the type
// whose value text it equals exactly ("tool", not "TOOL"); an absent or empty `analyzer` accepts
// every analyzer, else those of exactly that name; `name` labels the results ("default" when
// absent, an empty text as given).
struct ReflectionRule {
  std::optional<std::string> type{};
  std::optional<std::string> analyzer{};
  std::optional<std::string> name{};
  bool operator==(const ReflectionRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReflectionRule, (), (type, analyzer, name))

// Holds its rules, fixed at construction, and nothing else.
class RuleBasedStrategy : public interfaces::ReflectionStrategyInterface {
 public:
  explicit RuleBasedStrategy(std::vector<ReflectionRule> rules = {});

  // "rule_based".
  std::string name() const override;
  // Every reflection type, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  // Rule by rule in order, and within a rule in analyzer order, the results of the accepted
  // analyzers that serve the context's type, each with metadata "rule_applied" = the rule's
  // label; an analyzer runs once per rule that accepts it. When no rule ran any analyzer, every
  // analyzer serving the type runs once, untagged. Metadata {"rules_count": rules held}. An
  // analyzer's failure ends the run with it.
  async::Task<interfaces::ReflectionStrategyResult> execute(
      const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) override;

 private:
  std::vector<ReflectionRule> rules_;
};

}  // namespace korvel::runtime::reflection::strategies
