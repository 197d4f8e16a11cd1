// `RegistryEntry`: a registry entry record (vocabulary only; the registry stores descriptors).
//
//   RegistryEntry entry{.organization_id = "acme"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::registry {

struct RegistryEntry {
  std::string organization_id{};
  Value descriptor = nullptr;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RegistryEntry, (), (organization_id, descriptor, metadata))
KORVEL_RECORD_EQUALITY(RegistryEntry)

}  // namespace korvel::swarm::registry
