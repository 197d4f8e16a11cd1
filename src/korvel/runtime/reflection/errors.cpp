#include "korvel/runtime/reflection/errors.hpp"

namespace korvel::runtime::reflection::errors {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError",
      "ReflectionNotFoundError", "ReflectionStrategyError",       "ReflectionTimeoutError",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::errors
