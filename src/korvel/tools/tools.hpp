// The tool area in one include: the tool base class, function tools, contracts, errors,
// permissions, providers, the registry, the factory, validators, the execution policy, the
// runtime, discovery ranking and execution statistics.
//
//   #include "korvel/tools/tools.hpp"
//   auto registry = std::make_shared<korvel::tools::ToolRegistry>();
//   korvel::tools::ToolRuntime runtime({.tool_registry = registry});
#pragma once

#include "korvel/tools/base.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/decorator.hpp"
#include "korvel/tools/errors.hpp"
#include "korvel/tools/factory.hpp"
#include "korvel/tools/observability.hpp"
#include "korvel/tools/permissions.hpp"
#include "korvel/tools/policy.hpp"
#include "korvel/tools/provider_backed_tool.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "korvel/tools/selection.hpp"
#include "korvel/tools/validators.hpp"
