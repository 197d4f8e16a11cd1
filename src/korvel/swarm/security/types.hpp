// `AuditEntry`: one entry of the swarm's security audit log (not the organization's record of
// that name).
//
//   AuditEntry entry{.event_type = "check_permission", .actor = "acme", .target = "query",
//                    .details = Value{{"allowed", true}}};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::security {

struct AuditEntry {
  std::string event_type{};
  std::string actor{};
  std::string target{};
  Value details = Value::object();
};
BOOST_DESCRIBE_STRUCT(AuditEntry, (), (event_type, actor, target, details))
KORVEL_RECORD_EQUALITY(AuditEntry)

}  // namespace korvel::swarm::security
