// `RegistryEntry`: a record of one registered agent, offered to hosts.
//
//   RegistryEntry entry{.agent_id = "a1", .descriptor = Value{{"agent_id", "a1"}}};
#pragma once

#include <optional>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::registry {

struct RegistryEntry {
  std::string agent_id{};
  std::optional<Value> descriptor{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RegistryEntry, (), (agent_id, descriptor, metadata))
KORVEL_RECORD_EQUALITY(RegistryEntry)

}  // namespace korvel::organization::registry
