// An in-memory audit log for host code.
//
// `log` appends one `AuditEvent` per audited action; `query` answers searches by event type,
// actor, target type and time window, newest first, cut to a limit. The log has no bound, no
// retention and no link to the collector: to export its events, hand a `query` result to
// `ObservabilityCollector::export_audit_events`.
//
//   AuditLogger audit;
//   audit.log("memory.delete", {.actor_id = "u1", .target_type = "memory", .action = "delete",
//                               .request_id = "r1"});
//   AuditBatch recent = audit.query({.event_type = "memory.delete", .limit = 10});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/observability/audit/events.hpp"

namespace korvel::observability::audit {

// Everything `AuditLogger::log` records beside the event type.
struct AuditLogOptions {
  std::optional<std::string> actor_id{};
  std::optional<std::string> actor_type{};
  std::optional<std::string> target_type{};
  std::optional<std::string> target_id{};
  std::string action = "execute";
  Value old_value{};
  Value new_value{};
  std::optional<std::string> trace_id{};
  std::optional<std::string> request_id{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> ip_address{};
  std::optional<std::string> user_agent{};
  Value metadata = Value::object();
};

// The filters of `AuditLogger::query`; an absent filter does not filter. An empty text is a real
// filter value, and a record whose field is absent never passes a text filter.
struct AuditQuery {
  std::optional<std::string> event_type{};
  std::optional<std::string> actor_id{};
  std::optional<std::string> target_type{};
  std::optional<host::Timestamp> start{};  // inclusive
  std::optional<host::Timestamp> end{};    // inclusive
  // At most this many records; a negative -n drops the n oldest of the matches instead.
  long long limit = 100;
};

// Keeps every logged event for its own lifetime. Not thread-safe.
class AuditLogger {
 public:
  // Appends a new event with a fresh id and the current UTC time; `checksum` stays absent.
  void log(std::string event_type, AuditLogOptions options = {});
  // The matching events, newest first (equal times in logging order), as a new list of the
  // stored records themselves. Raises whatever comparing a bound with the stored UTC timestamps
  // raises (a naive bound, for one).
  AuditBatch query(const AuditQuery& filters = {}) const;

 private:
  AuditBatch events_;
};

}  // namespace korvel::observability::audit
