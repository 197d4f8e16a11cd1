// The tool interface among the service interfaces: the very `Tool` of the tools package, so
// there is one tool interface.
//
//   class Echo : public korvel::interfaces::ai::Tool { ... };
#pragma once

#include "korvel/tools/base.hpp"

namespace korvel::interfaces::ai {

using tools::Tool;

}  // namespace korvel::interfaces::ai
