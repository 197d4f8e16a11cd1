// `SwarmTracing`: the swarm's in-memory span list. It records spans exactly as the
// organization's recorder does ({"id": "span_<n>", "name", "attributes", "status"}), so it is
// that recorder under the swarm's name.
//
//   SwarmTracing tracing;
//   std::string id = tracing.start_span("distribute");   // "span_0"
//   tracing.end_span(id, "error");
#pragma once

#include "korvel/organization/observability/tracing.hpp"

namespace korvel::swarm::observability {

using SwarmTracing = organization::observability::OrganizationTracing;

}  // namespace korvel::swarm::observability
