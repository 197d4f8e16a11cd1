// The vocabulary of workflows: definitions (nodes, edges, channels, limits) with their map form,
// the two status enumerations and the records that carry a run from request to result.
//
// Records are plain values: nothing is checked when they are built. `from_dict` reads the map
// form, keeping the defaults of missing keys, and refuses a value of the wrong kind with a
// TypeError naming record and key.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowDefinition definition = WorkflowDefinition::from_dict(korvel::Value{
//       {"name", "etl"},
//       {"nodes", {{{"name", "fetch"}, {"node_type", "tool"}}}},
//   });
//   korvel::Value map = definition.to_dict();  // all sixteen keys, absent fields as null
//   WorkflowStatus status = korvel::parse<WorkflowStatus>("running");
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/enum_name.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow {

using host::OrderedMap;
using host::Value;

// The status of a run; its text is the lower-case member name.
enum class WorkflowStatus {
  CREATED,
  QUEUED,
  RUNNING,
  WAITING,
  PAUSED,
  CHECKPOINTED,
  COMPLETED,
  FAILED,
  CANCELLED,
  ARCHIVED
};
BOOST_DESCRIBE_ENUM(WorkflowStatus, CREATED, QUEUED, RUNNING, WAITING, PAUSED, CHECKPOINTED,
                    COMPLETED, FAILED, CANCELLED, ARCHIVED)

// The status of one node within a run.
enum class NodeStatus { PENDING, RUNNING, COMPLETED, FAILED, SKIPPED, WAITING, RETRYING };
BOOST_DESCRIBE_ENUM(NodeStatus, PENDING, RUNNING, COMPLETED, FAILED, SKIPPED, WAITING, RETRYING)

// One node of a workflow graph. `name` and `node_type` are required.
struct NodeDefinition {
  std::string name{};
  std::string node_type{};  // key of the executor that runs the node
  Value config = Value::object();
  Value timeout{};  // seconds per attempt (int or float, written back as configured); null: none
  Value retry_policy{};  // map or null
  Value compensation{};  // map or null
  std::vector<std::string> dependencies{};
  std::int64_t max_visits = 1;
  Value metadata = Value::object();

  // The map form: the nine keys in field order.
  Value to_dict() const;
  // Reads the map form. KeyError for a missing "name" or "node_type"; TypeError for a value of
  // the wrong kind ("NodeDefinition.max_visits: expected int, got str").
  static NodeDefinition from_dict(const Value& data);
};
BOOST_DESCRIBE_STRUCT(NodeDefinition, (),
                      (name, node_type, config, timeout, retry_policy, compensation, dependencies,
                       max_visits, metadata))
KORVEL_RECORD_EQUALITY(NodeDefinition)

// One directed edge. `source` and `target` are required.
struct EdgeDefinition {
  std::string source{};
  std::string target{};
  std::string edge_type = "success";  // names the router: "success", "failure" or "condition"
  std::optional<std::string> condition{};
  Value config = Value::object();
  Value metadata = Value::object();

  // The map form: the six keys in field order.
  Value to_dict() const;
  // Reads the map form. A "condition" of false, 0, "" (kept as ""), [] or {} reads as no
  // condition, any other value that is not text is a TypeError.
  static EdgeDefinition from_dict(const Value& data);
};
BOOST_DESCRIBE_STRUCT(EdgeDefinition, (), (source, target, edge_type, condition, config, metadata))
KORVEL_RECORD_EQUALITY(EdgeDefinition)

// A whole workflow. `name`, `version`, `description`, `nodes` and `edges` are required.
struct WorkflowDefinition {
  std::string name{};
  std::string version{};
  std::string description{};
  std::vector<NodeDefinition> nodes{};
  std::vector<EdgeDefinition> edges{};
  Value input_schema{};   // map or null; carried only
  Value output_schema{};  // map or null; carried only
  Value variables = Value::object();
  std::vector<std::string> tags{};
  std::optional<std::string> category{};
  bool enabled = true;
  std::optional<std::int64_t> max_concurrency{};
  OrderedMap<std::string, std::string> channels{};  // channel name to reducer name
  Value channel_defaults = Value::object();
  std::optional<std::int64_t> max_total_visits{};
  Value metadata = Value::object();

  // The map form: the sixteen keys in field order, nodes and edges as lists of their maps.
  Value to_dict() const;
  // Reads the map form; "version" defaults to "1.0.0", "description" to "". The first faulty
  // node or edge stops the conversion with its error.
  static WorkflowDefinition from_dict(const Value& data);
};
BOOST_DESCRIBE_STRUCT(WorkflowDefinition, (),
                      (name, version, description, nodes, edges, input_schema, output_schema,
                       variables, tags, category, enabled, max_concurrency, channels,
                       channel_defaults, max_total_visits, metadata))
KORVEL_RECORD_EQUALITY(WorkflowDefinition)

// The error record of a run result: a value, never thrown (the thrown workflow errors live in
// `workflow::errors`). `code` and `message` are required.
struct WorkflowError {
  std::string code{};
  std::string message{};
  std::optional<std::string> node_name{};
  Value details = Value::object();
};
BOOST_DESCRIBE_STRUCT(WorkflowError, (), (code, message, node_name, details))
KORVEL_RECORD_EQUALITY(WorkflowError)

// A request to run a registered workflow. `workflow_name` is required.
struct WorkflowRequest {
  std::string workflow_name{};
  std::optional<std::string> workflow_version{};
  Value input = Value::object();
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> tenant_id{};
  double timeout = 600.0;  // seconds for the whole run; not above 0: no limit
  double checkpoint_interval = 30.0;
  Value metadata{};  // map or null; a filled "workflow_id" names the run
};
BOOST_DESCRIBE_STRUCT(WorkflowRequest, (),
                      (workflow_name, workflow_version, input, user_id, session_id, tenant_id,
                       timeout, checkpoint_interval, metadata))
KORVEL_RECORD_EQUALITY(WorkflowRequest)

// Usage totals of a run.
struct WorkflowUsage {
  std::int64_t total_nodes_executed = 0;
  double total_duration_ms = 0.0;
  std::int64_t total_tokens = 0;
  double total_cost = 0.0;
  Value node_usage = Value::object();
};
BOOST_DESCRIBE_STRUCT(WorkflowUsage, (),
                      (total_nodes_executed, total_duration_ms, total_tokens, total_cost,
                       node_usage))
KORVEL_RECORD_EQUALITY(WorkflowUsage)

// The outcome of one execution of a run. The first eleven fields are required.
struct WorkflowResult {
  std::string workflow_name{};
  std::string workflow_version{};
  Value output = Value::object();  // node name to the output of each completed node
  WorkflowStatus status = WorkflowStatus::CREATED;
  std::int64_t nodes_executed = 0;
  std::int64_t nodes_succeeded = 0;
  std::int64_t nodes_failed = 0;
  std::int64_t nodes_skipped = 0;
  double total_duration_ms = 0.0;
  WorkflowUsage usage{};
  double cost = 0.0;
  std::optional<std::string> checkpoint_id{};
  std::optional<WorkflowError> error{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(WorkflowResult, (),
                      (workflow_name, workflow_version, output, status, nodes_executed,
                       nodes_succeeded, nodes_failed, nodes_skipped, total_duration_ms, usage, cost,
                       checkpoint_id, error, metadata))
KORVEL_RECORD_EQUALITY(WorkflowResult)

// One progress event of a run ("node.started", "workflow.completed", ...). `event_type` and
// `workflow_id` are required.
struct WorkflowChunk {
  std::string event_type{};
  std::string workflow_id{};
  std::optional<std::string> node_name{};
  std::optional<WorkflowStatus> status{};
  std::optional<NodeStatus> node_status{};
  Value output{};  // map or null
  std::optional<std::string> error{};
  double timestamp = 0.0;
};
BOOST_DESCRIBE_STRUCT(WorkflowChunk, (),
                      (event_type, workflow_id, node_name, status, node_status, output, error,
                       timestamp))
KORVEL_RECORD_EQUALITY(WorkflowChunk)

// The answer of one execution of a node; failure is `success` false, not an exception.
// `node_name` and `success` are required.
struct NodeOutput {
  std::string node_name{};
  bool success = false;
  Value output = Value::object();
  std::optional<std::string> error{};
  double duration_ms = 0.0;
  bool waiting = false;  // waits for outside input: the run ends waiting
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(NodeOutput, (),
                      (node_name, success, output, error, duration_ms, waiting, metadata))
KORVEL_RECORD_EQUALITY(NodeOutput)

// The engine's bookkeeping for one node. `node_name` and `status` are required.
struct NodeState {
  std::string node_name{};
  NodeStatus status = NodeStatus::PENDING;
  std::optional<NodeOutput> output{};
  std::optional<double> started_at{};
  std::optional<double> completed_at{};
  std::int64_t retry_count = 0;
  std::optional<std::string> error{};
};
BOOST_DESCRIBE_STRUCT(NodeState, (),
                      (node_name, status, output, started_at, completed_at, retry_count, error))
KORVEL_RECORD_EQUALITY(NodeState)

// The live state of a run, given to every node executor and edge router. `workflow_id`,
// `workflow_name` and `input` are required.
struct WorkflowContext {
  std::string workflow_id{};
  std::string workflow_name{};
  Value input = Value::object();
  Value variables = Value::object();
  Value channels = Value::object();
  OrderedMap<std::string, NodeOutput> node_outputs{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> tenant_id{};
  Value extensions = Value::object();  // "_visits", "_subworkflow_depth", ...
};
BOOST_DESCRIBE_STRUCT(WorkflowContext, (),
                      (workflow_id, workflow_name, input, variables, channels, node_outputs,
                       user_id, session_id, tenant_id, extensions))
KORVEL_RECORD_EQUALITY(WorkflowContext)

// The runtime's record of one run. The first five fields are required.
struct WorkflowInstance {
  std::string workflow_id{};
  std::string workflow_name{};
  std::string workflow_version{};
  WorkflowStatus status = WorkflowStatus::CREATED;
  Value input = Value::object();
  Value output = Value::object();
  OrderedMap<std::string, NodeState> node_states{};
  Value channels = Value::object();
  OrderedMap<std::string, std::int64_t> visits{};
  std::shared_ptr<WorkflowContext> context{};  // the one live context of the current execution
  std::optional<std::string> checkpoint_id{};
  double created_at = 0.0;
  double updated_at = 0.0;
  std::optional<double> completed_at{};
  std::optional<WorkflowError> error{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(WorkflowInstance, (),
                      (workflow_id, workflow_name, workflow_version, status, input, output,
                       node_states, channels, visits, context, checkpoint_id, created_at,
                       updated_at, completed_at, error, metadata))
KORVEL_RECORD_EQUALITY(WorkflowInstance)

// One entry of a registry's listing; every field is required.
struct WorkflowDescriptor {
  std::string name{};
  std::string version{};
  std::string description{};
  std::vector<std::string> tags{};
  std::optional<std::string> category{};
  bool enabled = true;
  std::int64_t node_count = 0;
  double created_at = 0.0;
  double updated_at = 0.0;
  bool operator==(const WorkflowDescriptor&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkflowDescriptor, (),
                      (name, version, description, tags, category, enabled, node_count, created_at,
                       updated_at))

// Per-node usage figures.
struct NodeUsage {
  std::int64_t tokens = 0;
  double cost = 0.0;
  double duration_ms = 0.0;
  bool operator==(const NodeUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(NodeUsage, (), (tokens, cost, duration_ms))

using host::operators::operator<<;

}  // namespace korvel::runtime::workflow
