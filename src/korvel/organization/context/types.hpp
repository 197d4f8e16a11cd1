// `ContextEntry`: a record of one context value, offered to hosts.
//
//   ContextEntry entry{.key = "goal", .value = "ship"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::context {

struct ContextEntry {
  std::string key{};
  Value value{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ContextEntry, (), (key, value, metadata))
KORVEL_RECORD_EQUALITY(ContextEntry)

}  // namespace korvel::organization::context
