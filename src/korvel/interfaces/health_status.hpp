// The health of a service, as health probes and plugins report it.
//
// Text values are the member names in lower case ("healthy"). The plugin lifecycle reports its
// plugins' health with this very type.
//
//   HealthStatus status = co_await probe.check();
//   if (status != HealthStatus::HEALTHY) log(host::to_string(status));
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::interfaces {

enum class HealthStatus { UNKNOWN, HEALTHY, DEGRADED, UNHEALTHY, ERROR };
BOOST_DESCRIBE_ENUM(HealthStatus, UNKNOWN, HEALTHY, DEGRADED, UNHEALTHY, ERROR)

}  // namespace korvel::interfaces
