#include "korvel/runtime/reflection/strategies/strategies.hpp"

namespace korvel::runtime::reflection::strategies {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "AIAssistedStrategy", "IterativeStrategy", "MultiPassStrategy",
      "RuleBasedStrategy",  "SelectiveStrategy", "SinglePassStrategy",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::strategies
