// Builds a registered tool by name.
//
// `create` looks the name up in the given registry, or in a process-wide default registry made
// empty on first use, and makes a new instance of the tool class there (disabled or not).
//
//   std::shared_ptr<Tool> calc = korvel::tools::create("calculator", registry);
#pragma once

#include <memory>
#include <string>

#include "korvel/tools/base.hpp"
#include "korvel/tools/registry.hpp"

namespace korvel::tools {

// A new instance of the class registered under `name`; ToolNotFoundError when the chosen
// registry has none. The default registry is not made when `registry` is given.
std::shared_ptr<Tool> create(const std::string& name,
                             const std::shared_ptr<ToolRegistry>& registry = nullptr);

// The process-wide default registry, made on the first call (thread-safe).
std::shared_ptr<ToolRegistry> default_tool_registry();

}  // namespace korvel::tools
