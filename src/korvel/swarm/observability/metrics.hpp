// The catalogue of swarm metric names: each maps to {"type", "description"}, the type "gauge"
// or "counter". A declaration for hosts; nothing records these metrics.
//
//   auto kind = SWARM_METRICS()["swarm.sessions.active"]["type"];   // "gauge"
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::swarm::observability {

// The seven catalogued metrics, in catalogue order; built once, never changed.
const Value& SWARM_METRICS();

}  // namespace korvel::swarm::observability
