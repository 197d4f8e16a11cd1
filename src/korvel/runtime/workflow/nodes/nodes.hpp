// The node executors of workflows, one per node type, and the reference helpers they share.
// The map and sub-workflow executors are reached through their own headers (`map.hpp`,
// `subworkflow.hpp`): they need the engine.
//
//   #include "korvel/runtime/workflow/nodes/nodes.hpp"
//   using namespace korvel::runtime::workflow;
//   engine_executors["decision"] = std::make_shared<nodes::DecisionNode>();
//   engine_executors["tool"] = std::make_shared<nodes::ToolNode>(tool_runtime);
#pragma once

#include "korvel/runtime/workflow/nodes/agent.hpp"
#include "korvel/runtime/workflow/nodes/decision.hpp"
#include "korvel/runtime/workflow/nodes/human_approval.hpp"
#include "korvel/runtime/workflow/nodes/knowledge.hpp"
#include "korvel/runtime/workflow/nodes/memory.hpp"
#include "korvel/runtime/workflow/nodes/model.hpp"
#include "korvel/runtime/workflow/nodes/prompt.hpp"
#include "korvel/runtime/workflow/nodes/tool.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {
using workflow::ConfigEntry;
using workflow::fail;
using workflow::resolve;
using workflow::resolve_config_entry;
using workflow::scope;
}  // namespace korvel::runtime::workflow::nodes
