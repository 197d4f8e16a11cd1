// New identifiers for traces, spans, requests and audit events.
//
// Every identifier is a random version-4 UUID in canonical 36-character lower-case text, drawn
// from the CSPRNG-backed `uuid4()`, with no prefix; the four kinds cannot be told apart by form.
//
//   std::string trace_id = korvel::observability::utils::generate_trace_id();
#pragma once

#include <string>

namespace korvel::observability::utils {

std::string generate_trace_id();
std::string generate_span_id();
std::string generate_request_id();
std::string generate_audit_event_id();

}  // namespace korvel::observability::utils
