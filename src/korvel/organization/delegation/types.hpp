// `DelegationContext`: a record of one delegation's place in a chain, offered to hosts (the
// engine carries the depth in the request's metadata and its own task context).
//
//   DelegationContext context{.delegation_id = "d1", .depth = 1};
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::delegation {

struct DelegationContext {
  std::string delegation_id{};
  std::string source_agent_id{};
  std::string target_agent_id{};
  std::int64_t depth = 0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(DelegationContext, (),
                      (delegation_id, source_agent_id, target_agent_id, depth, metadata))
KORVEL_RECORD_EQUALITY(DelegationContext)

}  // namespace korvel::organization::delegation
