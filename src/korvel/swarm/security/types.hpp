// `AuditEntry`: one entry of the swarm's security audit log; the organization's record of that
// name, with the same fields. The two audit logs are kept apart and never exchange entries.
//
//   AuditEntry entry{.event_type = "check_permission", .actor = "acme", .target = "query",
//                    .details = Value{{"allowed", true}}};
#pragma once

#include "korvel/organization/security/types.hpp"

namespace korvel::swarm::security {

using organization::security::AuditEntry;

}  // namespace korvel::swarm::security
