// `AuditEntry`: one security event of the organization's audit list.
//
//   AuditEntry entry{.event_type = "delegation", .actor = "a1", .target = "a2"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::security {

struct AuditEntry {
  std::string event_type{};
  std::string actor{};
  std::string target{};
  Value details = Value::object();
};
BOOST_DESCRIBE_STRUCT(AuditEntry, (), (event_type, actor, target, details))
KORVEL_RECORD_EQUALITY(AuditEntry)

}  // namespace korvel::organization::security
