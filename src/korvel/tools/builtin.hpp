// The four ready-made tools and their registration.
//
//   auto registry = std::make_shared<ToolRegistry>();
//   korvel::tools::builtin::register_builtin_tools(*registry);
//   registry->list();   // calculator, current_time, web_search, http_request
#pragma once

#include "korvel/tools/builtin/calculator.hpp"
#include "korvel/tools/builtin/current_time.hpp"
#include "korvel/tools/builtin/http_request.hpp"
#include "korvel/tools/builtin/web_search.hpp"
#include "korvel/tools/registry.hpp"

namespace korvel::tools::builtin {

// Registers the classes of the calculator, current-time, web search and HTTP request tools, in
// that order, under their names, replacing what was registered under those names.
void register_builtin_tools(ToolRegistry& registry);

}  // namespace korvel::tools::builtin
