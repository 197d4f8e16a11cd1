#include "korvel/runtime/reflection/analyzers/analyzers.hpp"

namespace korvel::runtime::reflection::analyzers {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "ChainAnalyzer",  "ErrorAnalyzer",     "KnowledgeAnalyzer",
      "MemoryAnalyzer", "ReasoningAnalyzer", "ToolAnalyzer",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::analyzers
