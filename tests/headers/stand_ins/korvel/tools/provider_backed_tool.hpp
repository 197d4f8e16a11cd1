// What the tools/provider_backed_tool.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"

inline std::shared_ptr<const korvel::tools::ToolDescriptor> found;

namespace example {
inline std::shared_ptr<korvel::tools::ToolRuntime> runtime;
}  // namespace example
