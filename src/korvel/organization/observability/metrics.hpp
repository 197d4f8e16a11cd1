// The catalogue of the organization's metric names: each maps to {"type", "description"}, the
// type "gauge", "counter" or "histogram". Offered to hosts; the library records none of them.
//
//   const Value& metrics = ORGANIZATION_METRICS();
//   metrics["organization.delegation.total"]["type"];   // "counter"
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::organization::observability {

// The ten catalogued metrics, in catalogue order; built once, never changed.
const Value& ORGANIZATION_METRICS();

}  // namespace korvel::organization::observability
