// The workflow area's public names in one include and one namespace: the records, errors,
// interfaces, state machines, engine, node executors, edge routers, registry, checkpoint store,
// runtime facade and statistics, each the very entity its own header defines.
//
// `WorkflowError` here is the run-error record of the contracts; the exception base class of the
// same name stays `errors::WorkflowError`. Other names (the SQLite checkpoint store, the checkpoint
// state functions, the reducers, `matches`, `WorkflowControl`, ...) come with their own headers.
//
//   #include "korvel/runtime/workflow.hpp"
//   namespace wf = korvel::runtime::workflow;
//   wf::WorkflowRuntime runtime;
//   auto engine = runtime.engine();
//   wf::WorkflowRequest request{.workflow_name = "etl", .input = {{"day", "monday"}}};
//   wf::WorkflowStatus status = wf::WorkflowStatus::CREATED;
//   wf::InMemoryWorkflowRegistry registry;
#pragma once

#include "korvel/runtime/workflow/checkpoint.hpp"         // IWYU pragma: export
#include "korvel/runtime/workflow/contracts.hpp"          // IWYU pragma: export
#include "korvel/runtime/workflow/edges.hpp"              // IWYU pragma: export
#include "korvel/runtime/workflow/engine.hpp"             // IWYU pragma: export
#include "korvel/runtime/workflow/errors.hpp"             // IWYU pragma: export
#include "korvel/runtime/workflow/interfaces.hpp"         // IWYU pragma: export
#include "korvel/runtime/workflow/nodes/map.hpp"          // IWYU pragma: export
#include "korvel/runtime/workflow/nodes/nodes.hpp"        // IWYU pragma: export
#include "korvel/runtime/workflow/nodes/subworkflow.hpp"  // IWYU pragma: export
#include "korvel/runtime/workflow/observability.hpp"      // IWYU pragma: export
#include "korvel/runtime/workflow/registry.hpp"           // IWYU pragma: export
#include "korvel/runtime/workflow/runtime/runtime.hpp"    // IWYU pragma: export
#include "korvel/runtime/workflow/state_machine.hpp"      // IWYU pragma: export

namespace korvel::runtime::workflow {

using errors::WorkflowCancelledError;
using errors::WorkflowNodeFailedError;
using errors::WorkflowNotFoundError;
using errors::WorkflowTimeoutError;
using errors::WorkflowValidationError;

using nodes::AgentNode;
using nodes::DecisionNode;
using nodes::HumanApprovalNode;
using nodes::KnowledgeNode;
using nodes::MapNode;
using nodes::MemoryNode;
using nodes::ModelNode;
using nodes::PromptNode;
using nodes::SubworkflowNode;
using nodes::ToolNode;

}  // namespace korvel::runtime::workflow
