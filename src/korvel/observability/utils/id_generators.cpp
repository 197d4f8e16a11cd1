#include "korvel/observability/utils/id_generators.hpp"

#include "korvel/host/ids.hpp"

namespace korvel::observability::utils {

std::string generate_trace_id() { return host::uuid4(); }
std::string generate_span_id() { return host::uuid4(); }
std::string generate_request_id() { return host::uuid4(); }
std::string generate_audit_event_id() { return host::uuid4(); }

}  // namespace korvel::observability::utils
