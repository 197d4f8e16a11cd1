#include "korvel/tools/factory.hpp"

#include "korvel/errors/tool.hpp"

namespace korvel::tools {

std::shared_ptr<ToolRegistry> default_tool_registry() {
  static const std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
  return registry;
}

std::shared_ptr<Tool> create(const std::string& name,
                             const std::shared_ptr<ToolRegistry>& registry) {
  const std::shared_ptr<ToolRegistry> chosen = registry ? registry : default_tool_registry();
  if (!chosen->has(name)) throw errors::ToolNotFoundError(name);
  return chosen->get(name).make();
}

}  // namespace korvel::tools
