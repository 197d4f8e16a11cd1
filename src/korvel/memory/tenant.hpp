// Who a memory operation acts for, and whether it may touch a given record.
//
// `TenantContext` accompanies every memory operation; the write and feedback pipelines ask
// `MemoryAccessPolicy::check` before they change a record. The policy reads the record's scope
// (metadata "scope": "user" when missing, "system", "organization" or "session") and the
// caller's identity and permissions; it never looks at tenants (the pipelines keep every
// operation inside the context's tenant). An empty user id is no user: it owns nothing.
//
//   TenantContext caller{.tenant_id = "acme", .user_id = "u1",
//                        .permissions = {"memory:read:shared"}};
//   MemoryAccessPolicy{}.check("search", &record, caller);   // true for u1's and shared records
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/timestamp.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory {

struct TenantContext {
  std::string tenant_id{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> organization_id{};  // compared with a record's metadata value
  // "memory:admin", "memory:read:shared", "memory:" followed by an operation name.
  std::vector<std::string> permissions{};
  // With a user id: search and navigation read that user's records only.
  bool scope_user = false;

  bool operator==(const TenantContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(TenantContext, (),
                      (tenant_id, user_id, session_id, organization_id, permissions, scope_user))

class MemoryAccessPolicy {
 public:
  // Whether `context` may perform `operation` ("store", "update", "delete", "archive",
  // "restore", "feedback"; "read", "get", "search", "list", "navigate") on `item`. Absent item:
  // false. System scope needs "memory:admin"; organization and session scopes need the same
  // organization or session; user scope allows the record's own user (a non-empty user id),
  // reads of another's record with "memory:read:shared", writes with "memory:admin" or
  // "memory:<operation>", and other operations with "memory:admin". Unknown scopes: false.
  bool check(std::string_view operation, const MemoryRecord* item,
             const TenantContext& context) const;
};

// One audited memory operation; offered to hosts.
struct MemoryAuditEvent {
  std::string event_id{};
  std::string event_type{};
  host::Timestamp timestamp{};
  std::string tenant_id{};
  std::string user_id{};
  std::optional<std::string> session_id{};
  std::string memory_id{};
  std::string memory_type{};
  std::string operation{};
  bool success = false;
  std::optional<std::string> error_code{};
  std::string request_id{};
  std::string trace_id{};
  std::optional<std::string> input_hash{};
  std::optional<std::string> output_hash{};

  bool operator==(const MemoryAuditEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryAuditEvent, (),
                      (event_id, event_type, timestamp, tenant_id, user_id, session_id, memory_id,
                       memory_type, operation, success, error_code, request_id, trace_id,
                       input_hash, output_hash))

}  // namespace korvel::memory
