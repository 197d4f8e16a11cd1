// The shared vocabulary of the tool area: what kind of tool it is, the permission strings of the
// area, a tool's behavioural profile and contract, its catalogue record, the outcome of one
// execution, the discovery filter and the generic validation outcome.
//
// Plain records built with designated initialisers; nothing is checked or converted on
// construction (permission lists are normalised where they are used).
//
//   ToolDescriptor d{.name = "calc", .version = "1.0", .category = ToolCategory::COMPUTATION,
//                    .provider = "registry", .description = "Adds numbers"};
//   d.capabilities.cost_per_invocation;                  // 0.0
//   ToolPermission::for_tool("calc");                    // "tool:calc:read"
//   ToolRuntimeResult r{.call_id = "c1", .tool_name = "calc", .success = true};
#pragma once

#include <boost/describe.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools {

// The kind of work a tool does.
enum class ToolCategory { COMPUTATION, NETWORK, DATABASE, FILE_SYSTEM, SHELL, CUSTOM };
BOOST_DESCRIBE_ENUM(ToolCategory, COMPUTATION, NETWORK, DATABASE, FILE_SYSTEM, SHELL, CUSTOM)

// The tool area's own permission strings, for grant lists and `required_permissions`. "tool:*"
// grants every tool permission (see permissions.hpp).
struct ToolPermission {
  static constexpr std::string_view EXECUTE = "tool:execute";
  static constexpr std::string_view REGISTER = "tool:register";
  static constexpr std::string_view ADMIN = "tool:admin";
  static constexpr std::string_view AUDIT = "tool:audit";
  static constexpr std::string_view ALL = "tool:*";

  // "tool:" + name + ":" + action; checks nothing (an empty name gives "tool::read").
  static std::string for_tool(std::string_view name, std::string_view action = "read");
};

// Behavioural profile of a tool; only `cost_per_invocation` is acted on (a batch's cost budget).
// Treat it as immutable: equal profiles hash alike.
struct ToolCapability {
  bool read_only = true;
  bool destructive = false;
  bool network_access = false;
  bool file_access = false;
  bool database_access = false;
  bool shell_access = false;
  bool deterministic = true;
  bool idempotent = true;
  bool supports_streaming = false;
  bool supports_cancellation = true;
  bool requires_confirmation = false;
  double estimated_duration_ms = 0.0;
  int max_concurrent = 1;
  double cost_per_invocation = 0.0;
  double cost_per_token = 0.0;

  bool operator==(const ToolCapability&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToolCapability, (),
                      (read_only, destructive, network_access, file_access, database_access,
                       shell_access, deterministic, idempotent, supports_streaming,
                       supports_cancellation, requires_confirmation, estimated_duration_ms,
                       max_concurrent, cost_per_invocation, cost_per_token))

// A tool's contract as declared for hosts; nothing in the library reads it.
struct ToolContract {
  std::string name{};
  std::string version{};
  std::string description{};
  Value input_schema = Value::object();
  Value input_defaults = Value::object();
  Value output_schema = Value::object();
  ToolCapability capabilities{};
  std::vector<std::string> required_permissions{};
  ToolCategory category = ToolCategory::CUSTOM;
  std::vector<std::string> tags{};
  std::string author{};
  std::vector<Value> examples{};
};
BOOST_DESCRIBE_STRUCT(ToolContract, (),
                      (name, version, description, input_schema, input_defaults, output_schema,
                       capabilities, required_permissions, category, tags, author, examples))
KORVEL_RECORD_EQUALITY(ToolContract)

// The catalogue record of one tool as a provider offers it. The descriptor-level cost and
// determinism fields are independent of those inside `capabilities`; the batch budget reads the
// ones inside `capabilities`. The time stamps default to the time of construction (UTC).
struct ToolDescriptor {
  std::string name{};
  std::string version{};
  ToolCategory category = ToolCategory::CUSTOM;
  std::string provider{};
  std::string description{};
  Value input_schema = Value::object();
  Value output_schema = Value::object();
  ToolCapability capabilities{};
  std::vector<std::string> required_permissions{};
  std::vector<std::string> tags{};
  std::string author{};
  host::Timestamp created_at = host::now_utc();
  host::Timestamp updated_at = host::now_utc();
  bool enabled = true;
  bool deprecated = false;
  double avg_latency_ms = 0.0;
  bool is_deterministic = true;
  bool supports_streaming = false;
  bool supports_cancellation = true;
  double cost_per_invocation = 0.0;
  double cost_per_token = 0.0;
  std::vector<std::string> secrets{};
  // The agent must call this tool before it answers.
  bool required = false;
};
BOOST_DESCRIBE_STRUCT(ToolDescriptor, (),
                      (name, version, category, provider, description, input_schema, output_schema,
                       capabilities, required_permissions, tags, author, created_at, updated_at,
                       enabled, deprecated, avg_latency_ms, is_deterministic, supports_streaming,
                       supports_cancellation, cost_per_invocation, cost_per_token, secrets,
                       required))
KORVEL_RECORD_EQUALITY(ToolDescriptor)

// The outcome of one tool execution. The runtime fills `call_id`, `tool_name`, `success`,
// `provider` and `execution_id` always; `output` (after transformers), `permission_checked` and
// `validation_performed` on success; `error_code` (the error's class name) and `error_message`
// on failure.
struct ToolRuntimeResult {
  std::string call_id{};
  std::string tool_name{};
  bool success = false;
  Value output{};
  std::string output_type = "unknown";
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};
  std::optional<Value> error_details{};
  std::string provider{};
  std::string execution_id{};
  double latency_ms = 0.0;
  int retries = 0;
  Value metadata = Value::object();
  bool permission_checked = false;
  bool validation_performed = false;
  bool cache_hit = false;
};
BOOST_DESCRIBE_STRUCT(ToolRuntimeResult, (),
                      (call_id, tool_name, success, output, output_type, error_code, error_message,
                       error_details, provider, execution_id, latency_ms, retries, metadata,
                       permission_checked, validation_performed, cache_hit))
KORVEL_RECORD_EQUALITY(ToolRuntimeResult)

// The filter of the runtime's discovery. `tags` and `capabilities` are refused there rather than
// ignored.
struct ToolDiscoveryQuery {
  std::optional<std::string> name{};
  std::optional<ToolCategory> category{};
  std::optional<std::string> provider{};
  std::optional<ToolCapability> capabilities{};
  std::vector<std::string> tags{};
  bool enabled = true;
  std::optional<std::string> search_text{};
  std::optional<int> top_k{};

  bool operator==(const ToolDiscoveryQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToolDiscoveryQuery, (),
                      (name, category, provider, capabilities, tags, enabled, search_text, top_k))

// The generic outcome of a validation.
struct ValidationResult {
  bool valid = false;
  std::optional<std::string> error{};
  std::optional<std::string> error_code{};
  Value coerced_values = Value::object();
};
BOOST_DESCRIBE_STRUCT(ValidationResult, (), (valid, error, error_code, coerced_values))
KORVEL_RECORD_EQUALITY(ValidationResult)

using host::operators::operator<<;

}  // namespace korvel::tools

template <>
struct std::hash<korvel::tools::ToolCapability> {
  std::size_t operator()(const korvel::tools::ToolCapability& capability) const;
};
