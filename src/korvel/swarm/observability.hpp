// The swarm's observability names: the event and metric catalogues and the span recorder.
//
//   swarm::SwarmTracing tracing;
//   swarm::SWARM_EVENTS().size();   // 12
#pragma once

#include "korvel/swarm/observability/events.hpp"
#include "korvel/swarm/observability/metrics.hpp"
#include "korvel/swarm/observability/tracing.hpp"

namespace korvel::swarm {

using observability::SWARM_EVENTS;
using observability::SWARM_METRICS;
using observability::SwarmTracing;

}  // namespace korvel::swarm
