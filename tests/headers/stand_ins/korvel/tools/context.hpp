// What the tools/context.hpp example leaves to the reader.
#pragma once

#include "../../tool_names.hpp"

namespace example {
extern korvel::tools::ToolRuntime runtime;
}  // namespace example
