// The audit event record: who did what to which target, with before and after values.
//
// Audit events are kept in memory by `AuditLogger` and travel to audit exporters through the
// collector in batches of shared records, so a field that host code stamps on a record it got
// back from the log (its `checksum`, say) shows in the log too.
//
//   auto event = std::make_shared<AuditEvent>(AuditEvent{
//       .event_id = generate_audit_event_id(), .event_type = "config.change",
//       .timestamp = now_utc(), .action = "update"});
//   collector.export_audit_events({event});
#pragma once

#include <boost/describe.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::observability::audit {

// One audited action. A plain record: nothing is checked and `checksum` is only carried.
struct AuditEvent {
  std::string event_id{};
  std::string event_type{};
  host::Timestamp timestamp{};
  std::optional<std::string> actor_id{};
  std::optional<std::string> actor_type{};
  std::optional<std::string> target_type{};
  std::optional<std::string> target_id{};
  std::string action{};
  Value old_value{};
  Value new_value{};
  std::optional<std::string> trace_id{};
  std::optional<std::string> request_id{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> ip_address{};
  std::optional<std::string> user_agent{};
  Value metadata = Value::object();
  std::optional<std::string> checksum{};
};
BOOST_DESCRIBE_STRUCT(AuditEvent, (),
                      (event_id, event_type, timestamp, actor_id, actor_type, target_type,
                       target_id, action, old_value, new_value, trace_id, request_id,
                       conversation_id, session_id, ip_address, user_agent, metadata, checksum))
KORVEL_RECORD_EQUALITY(AuditEvent)

// A batch of audit events as the collector hands it to audit exporters.
using AuditBatch = std::vector<std::shared_ptr<AuditEvent>>;

}  // namespace korvel::observability::audit
