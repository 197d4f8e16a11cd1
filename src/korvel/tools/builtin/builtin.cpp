#include "korvel/tools/builtin.hpp"

#include <array>

namespace korvel::tools::builtin {

void register_builtin_tools(ToolRegistry& registry) {
  const std::array<ToolClass, 4> classes = {
      tool_class<CalculatorTool>(), tool_class<CurrentTimeTool>(), tool_class<WebSearchTool>(),
      tool_class<HttpRequestTool>()};
  for (const auto& tool : classes) registry.register_(tool.make()->name(), tool);
}

}  // namespace korvel::tools::builtin
