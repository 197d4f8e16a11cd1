// The catalogue of the organization's event names: each maps to {"description", "payload"}
// (the payload keys listed for it). Offered to hosts; nothing checks events against it.
//
//   const Value& entry = ORGANIZATION_EVENTS()["organization.delegation.failed"];
//   entry["payload"];   // ["delegation_id", "error"]
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::organization::observability {

// The fifteen catalogued events, in catalogue order; built once, never changed.
const Value& ORGANIZATION_EVENTS();

}  // namespace korvel::organization::observability
