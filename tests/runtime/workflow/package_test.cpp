#include "korvel/runtime/workflow.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace wf = korvel::runtime::workflow;

// The package's names, each checked to be the entity its defining header offers.
TEST(WorkflowPackage, OffersTheAreasNamesAsTheirOwnEntities) {
  std::vector<std::string> names;
#define KORVEL_SAME(name, defined)                                       \
  static_assert(std::is_same_v<wf::name, defined>, #name " is another"); \
  names.push_back(#name)
  KORVEL_SAME(EdgeDefinition, wf::EdgeDefinition);
  KORVEL_SAME(NodeDefinition, wf::NodeDefinition);
  KORVEL_SAME(NodeOutput, wf::NodeOutput);
  KORVEL_SAME(NodeState, wf::NodeState);
  KORVEL_SAME(NodeStatus, wf::NodeStatus);
  KORVEL_SAME(NodeUsage, wf::NodeUsage);
  KORVEL_SAME(WorkflowChunk, wf::WorkflowChunk);
  KORVEL_SAME(WorkflowContext, wf::WorkflowContext);
  KORVEL_SAME(WorkflowDefinition, wf::WorkflowDefinition);
  KORVEL_SAME(WorkflowDescriptor, wf::WorkflowDescriptor);
  KORVEL_SAME(WorkflowError, decltype(wf::WorkflowResult::error)::value_type);
  KORVEL_SAME(WorkflowInstance, wf::WorkflowInstance);
  KORVEL_SAME(WorkflowRequest, wf::WorkflowRequest);
  KORVEL_SAME(WorkflowResult, wf::WorkflowResult);
  KORVEL_SAME(WorkflowStatus, wf::WorkflowStatus);
  KORVEL_SAME(WorkflowUsage, wf::WorkflowUsage);
  KORVEL_SAME(WorkflowCancelledError, wf::errors::WorkflowCancelledError);
  KORVEL_SAME(WorkflowNodeFailedError, wf::errors::WorkflowNodeFailedError);
  KORVEL_SAME(WorkflowNotFoundError, wf::errors::WorkflowNotFoundError);
  KORVEL_SAME(WorkflowTimeoutError, wf::errors::WorkflowTimeoutError);
  KORVEL_SAME(WorkflowValidationError, wf::errors::WorkflowValidationError);
  KORVEL_SAME(WorkflowCheckpointInterface, wf::WorkflowCheckpointInterface);
  KORVEL_SAME(WorkflowEdgeInterface, wf::WorkflowEdgeInterface);
  KORVEL_SAME(WorkflowEngineInterface, wf::WorkflowEngineInterface);
  KORVEL_SAME(WorkflowNodeInterface, wf::WorkflowNodeInterface);
  KORVEL_SAME(WorkflowRegistryInterface, wf::WorkflowRegistryInterface);
  KORVEL_SAME(WorkflowRuntimeInterface, wf::WorkflowRuntimeInterface);
  KORVEL_SAME(NodeStateMachine, wf::NodeStateMachine);
  KORVEL_SAME(WorkflowStateMachine, wf::WorkflowStateMachine);
  KORVEL_SAME(WorkflowEngine, wf::WorkflowEngine);
  KORVEL_SAME(AgentNode, wf::nodes::AgentNode);
  KORVEL_SAME(DecisionNode, wf::nodes::DecisionNode);
  KORVEL_SAME(HumanApprovalNode, wf::nodes::HumanApprovalNode);
  KORVEL_SAME(KnowledgeNode, wf::nodes::KnowledgeNode);
  KORVEL_SAME(MemoryNode, wf::nodes::MemoryNode);
  KORVEL_SAME(ModelNode, wf::nodes::ModelNode);
  KORVEL_SAME(PromptNode, wf::nodes::PromptNode);
  KORVEL_SAME(ToolNode, wf::nodes::ToolNode);
  KORVEL_SAME(MapNode, wf::nodes::MapNode);
  KORVEL_SAME(SubworkflowNode, wf::nodes::SubworkflowNode);
  KORVEL_SAME(ConditionEdge, wf::ConditionEdge);
  KORVEL_SAME(FailureEdge, wf::FailureEdge);
  KORVEL_SAME(SuccessEdge, wf::SuccessEdge);
  KORVEL_SAME(InMemoryWorkflowRegistry, wf::InMemoryWorkflowRegistry);
  KORVEL_SAME(InMemoryCheckpointManager, wf::InMemoryCheckpointManager);
  KORVEL_SAME(WorkflowRuntime, wf::WorkflowRuntime);
  KORVEL_SAME(WorkflowObservability, wf::WorkflowObservability);
#undef KORVEL_SAME
  EXPECT_EQ(names.size(), 47u);
  // The run-error record, not the exception base class of the errors.
  static_assert(!std::is_base_of_v<std::exception, wf::WorkflowError>);
  static_assert(std::is_base_of_v<wf::errors::WorkflowError, wf::WorkflowNotFoundError>);
}

}  // namespace
