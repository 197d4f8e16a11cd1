// The catalogue of swarm event names: each maps to {"description"}. A declaration for hosts;
// nothing checks emitted events against it.
//
//   auto described = SWARM_EVENTS()["swarm.session.closed"]["description"];  // "Session closed"
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::swarm::observability {

// The twelve catalogued events, in catalogue order; built once, never changed.
const Value& SWARM_EVENTS();

}  // namespace korvel::swarm::observability
