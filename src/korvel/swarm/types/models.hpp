// The swarm's records: member organizations, messages, collaborations, tasks and assignments,
// proposals and votes, conflicts and resolutions, sessions, policy rules, the swarm manager's
// request and result, and the swarm settings.
//
// Records are plain described structs built with designated initialisers; maps are `Value`
// objects. Records that stores keep and components change in place travel as `std::shared_ptr`
// (descriptors, tasks, assignments, sessions, rules, proposals, votes, conflicts): a store hands
// back the very object it was given. `types::Task` is the swarm's unit of work, not `async::Task`.
//
//   auto org = std::make_shared<OrganizationDescriptor>(
//       OrganizationDescriptor{.organization_id = "acme", .capabilities = {"search"}});
//   MessageEnvelope envelope{.message = std::make_shared<Message>(Message{.receiver_id = "b"})};
//   SwarmConfig settings{.max_sessions = 100, .session_timeout = 30.0};
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/types/models.hpp"
#include "korvel/swarm/types/enums.hpp"

namespace korvel::swarm::internal {
class LoadCounts;
}  // namespace korvel::swarm::internal

namespace korvel::swarm::types {

// The `current_load` the library last wrote on a descriptor, and the counts of the registry
// counting it: the one whose reads or slots last wrote its load, else the first that registered
// it (a registration takes no descriptor from another registry still alive, so one a registry in
// front of the library's hands on stays the front one's). It stands beside the record's value
// (no field of its text form, value or equality) and is copied with it; a copy made through the
// text form or field by field has none.
struct WrittenLoad {
  std::optional<std::int64_t> load = std::nullopt;
  std::weak_ptr<swarm::internal::LoadCounts> counts{};
};

// A member organization of the swarm.
struct OrganizationDescriptor {
  std::string organization_id{};
  std::string name{};
  std::string description{};
  std::string domain{};
  std::vector<std::string> capabilities{};
  std::vector<std::string> agent_ids{};
  OrganizationStatus status = OrganizationStatus::ACTIVE;
  // Lower is preferred by the priority strategies.
  std::int64_t priority = 10;
  double cost_per_request = 0.0;
  double avg_latency_ms = 0.0;
  double confidence = 0.5;
  // Open assignments: where a registry counts them, the count it writes here (what a registration
  // is handed in with is the only load read back, see `AgentOrganizationRegistry`).
  std::int64_t current_load = 0;
  std::int64_t max_concurrent = 10;
  bool available = true;
  // "exclusive_capabilities": capability names the organization claims alone.
  Value metadata = Value::object();
  // A registration handed this descriptor with `current_load` still the load written here hands
  // in no load of its own; a slot taken on the descriptor alone (a distributor without a
  // registry) counts in the counts of the registry counting it.
  WrittenLoad written_load{};
};
BOOST_DESCRIBE_STRUCT(OrganizationDescriptor, (),
                      (organization_id, name, description, domain, capabilities, agent_ids, status,
                       priority, cost_per_request, avg_latency_ms, confidence, current_load,
                       max_concurrent, available, metadata))
KORVEL_RECORD_EQUALITY(OrganizationDescriptor)

// One message between organizations.
struct Message {
  std::string message_id{};
  std::string sender_id{};
  std::string receiver_id{};
  Value content = Value::object();
  MessageType message_type = MessageType::DIRECT;
  MessageStatus status = MessageStatus::PENDING;
  Value metadata = Value::object();
  std::string correlation_id{};
};
BOOST_DESCRIBE_STRUCT(Message, (),
                      (message_id, sender_id, receiver_id, content, message_type, status, metadata,
                       correlation_id))
KORVEL_RECORD_EQUALITY(Message)

// A message with its delivery settings; `ttl` in seconds. Each envelope gets its own message.
struct MessageEnvelope {
  std::shared_ptr<Message> message = std::make_shared<Message>();
  std::string delivery_guarantee = "at_least_once";
  double ttl = 300.0;
  std::int64_t retry_count = 3;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(MessageEnvelope, (),
                      (message, delivery_guarantee, ttl, retry_count, metadata))
// Envelopes compare by the messages they carry, not by the message objects' identity.
bool operator==(const MessageEnvelope& a, const MessageEnvelope& b);

// One collaboration run.
struct CollaborationRequest {
  std::string request_id{};
  std::string organization_id{};
  CollaborationStrategyType strategy = CollaborationStrategyType::PEER_TO_PEER;
  std::vector<std::string> participants{};
  Value task = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(CollaborationRequest, (),
                      (request_id, organization_id, strategy, participants, task, metadata))
KORVEL_RECORD_EQUALITY(CollaborationRequest)

// The outcome of one collaboration run: status "completed", "partial" or "failed".
struct CollaborationResult {
  std::string request_id{};
  std::string status{};
  Value output = Value::object();
  std::vector<std::string> participants{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(CollaborationResult, (), (request_id, status, output, participants, metadata))
KORVEL_RECORD_EQUALITY(CollaborationResult)

// A unit of work for one organization.
struct Task {
  std::string task_id{};
  std::string description{};
  // An organization needs at least one of them to be offered the task.
  std::vector<std::string> required_capabilities{};
  std::int64_t priority = 10;
  Value input_data = Value::object();
  TaskStatus status = TaskStatus::PENDING;
  std::optional<std::string> assigned_organization_id{};
  // "distribution_strategy": the strategy name for this task.
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (task_id, description, required_capabilities, priority, input_data, status,
                       assigned_organization_id, metadata))
KORVEL_RECORD_EQUALITY(Task)

// One task assigned to one organization.
struct TaskAssignment {
  std::string assignment_id{};
  std::string task_id{};
  std::string organization_id{};
  TaskStatus status = TaskStatus::ASSIGNED;
  Value output = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(TaskAssignment, (),
                      (assignment_id, task_id, organization_id, status, output, metadata))
KORVEL_RECORD_EQUALITY(TaskAssignment)

// A matter put to a vote; `metadata` holds the decision's parameters.
struct Proposal {
  std::string proposal_id{};
  std::string organization_id{};
  std::string proposal_type{};
  Value content = Value::object();
  double confidence = 0.5;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Proposal, (),
                      (proposal_id, organization_id, proposal_type, content, confidence, metadata))
KORVEL_RECORD_EQUALITY(Proposal)

// One organization's ballot on a proposal.
struct Vote {
  std::string vote_id{};
  std::string proposal_id{};
  std::string organization_id{};
  std::string vote_value{};
  double confidence = 0.5;
  std::string reasoning{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Vote, (),
                      (vote_id, proposal_id, organization_id, vote_value, confidence, reasoning,
                       metadata))
KORVEL_RECORD_EQUALITY(Vote)

// A dispute between two organizations; `resolution` stays absent while it is open.
struct Conflict {
  std::string conflict_id{};
  std::string organization_a{};
  std::string organization_b{};
  std::string conflict_type{};
  std::string description{};
  std::optional<std::string> resolution{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Conflict, (),
                      (conflict_id, organization_a, organization_b, conflict_type, description,
                       resolution, metadata))
KORVEL_RECORD_EQUALITY(Conflict)

// The outcome of one attempt to resolve a conflict; metadata "reached" (absent: true).
struct ConflictResolution {
  std::string resolution_id{};
  std::string conflict_id{};
  ConflictStrategyType strategy = ConflictStrategyType::PRIORITY;
  std::string resolution{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ConflictResolution, (),
                      (resolution_id, conflict_id, strategy, resolution, metadata))
KORVEL_RECORD_EQUALITY(ConflictResolution)

// One collaboration as a session.
struct CollaborationSession {
  std::string session_id{};
  SessionStatus status = SessionStatus::ACTIVE;
  std::vector<std::string> participants{};
  CollaborationStrategyType strategy = CollaborationStrategyType::PEER_TO_PEER;
  Value shared_context = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(CollaborationSession, (),
                      (session_id, status, participants, strategy, shared_context, metadata))
KORVEL_RECORD_EQUALITY(CollaborationSession)

// One rule of the swarm's policy store: the organization's own rule record, "deny" refuses and
// any other action allows.
using organization::types::PolicyRule;

// An organization's identity (vocabulary only).
struct OrganizationIdentity {
  std::string organization_id{};
  std::string name{};
  std::string domain{};
  std::vector<std::string> capabilities{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(OrganizationIdentity, (),
                      (organization_id, name, domain, capabilities, metadata))
KORVEL_RECORD_EQUALITY(OrganizationIdentity)

// An organization's security view (vocabulary only).
struct SecurityContext {
  std::string organization_id{};
  std::vector<std::string> permissions{};
  std::vector<std::string> restrictions{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SecurityContext, (), (organization_id, permissions, restrictions, metadata))
KORVEL_RECORD_EQUALITY(SecurityContext)

// The argument of the swarm manager's operations; absent lists and maps read as empty.
struct SwarmRequest {
  std::string request_id{};
  std::string operation{};
  std::optional<std::string> organization_id{};
  std::optional<std::vector<std::string>> participants{};
  // Handed as this very object to the task distributor.
  std::shared_ptr<Task> task{};
  Value metadata = nullptr;
};
BOOST_DESCRIBE_STRUCT(SwarmRequest, (),
                      (request_id, operation, organization_id, participants, task, metadata))
// Requests compare by the tasks they carry, not by the task objects' identity.
bool operator==(const SwarmRequest& a, const SwarmRequest& b);

// What the swarm manager's operations return.
struct SwarmResult {
  std::string request_id{};
  std::string status{};
  Value output = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SwarmResult, (), (request_id, status, output, metadata))
KORVEL_RECORD_EQUALITY(SwarmResult)

// The swarm settings. An absent (or 0) bound leaves its store unbounded; an absent time-out
// expires no session. `enabled` and `metadata` are read by nothing.
struct SwarmConfig {
  bool enabled = true;
  CollaborationStrategyType default_collaboration_strategy =
      CollaborationStrategyType::PEER_TO_PEER;
  DistributionStrategyType default_distribution_strategy = DistributionStrategyType::CAPABILITY;
  ConsensusStrategyType default_consensus_strategy = ConsensusStrategyType::MAJORITY_VOTE;
  std::optional<std::int64_t> max_organizations{};
  std::optional<std::int64_t> max_sessions{};
  // Seconds.
  std::optional<double> session_timeout{};
  std::optional<std::int64_t> max_audit_entries{};
  std::optional<std::int64_t> max_proposals{};
  std::optional<std::int64_t> max_conflicts{};
  std::optional<std::int64_t> max_status_entries{};
  std::optional<std::int64_t> max_pending_requests{};
  std::optional<std::int64_t> max_namespaces{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SwarmConfig, (),
                      (enabled, default_collaboration_strategy, default_distribution_strategy,
                       default_consensus_strategy, max_organizations, max_sessions, session_timeout,
                       max_audit_entries, max_proposals, max_conflicts, max_status_entries,
                       max_pending_requests, max_namespaces, metadata))
KORVEL_RECORD_EQUALITY(SwarmConfig)

}  // namespace korvel::swarm::types
