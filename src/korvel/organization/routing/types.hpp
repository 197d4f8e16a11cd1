// `RoutingContext`: a record of what a routing looks for, offered to hosts.
//
//   RoutingContext context{.capability = "draft", .domain = "legal"};
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::routing {

struct RoutingContext {
  std::string capability{};
  std::optional<std::string> domain{};
  std::vector<std::string> required_capabilities{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RoutingContext, (), (capability, domain, required_capabilities, metadata))
KORVEL_RECORD_EQUALITY(RoutingContext)

}  // namespace korvel::organization::routing
