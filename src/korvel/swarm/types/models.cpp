#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::types {

namespace {

template <class R>
bool same_record(const std::shared_ptr<R>& a, const std::shared_ptr<R>& b) {
  return a == b || (a && b && host::record_equal(*a, *b));
}

}  // namespace

bool operator==(const MessageEnvelope& a, const MessageEnvelope& b) {
  return same_record(a.message, b.message) && a.delivery_guarantee == b.delivery_guarantee &&
         a.ttl == b.ttl && a.retry_count == b.retry_count && value_equal(a.metadata, b.metadata);
}

bool operator==(const SwarmRequest& a, const SwarmRequest& b) {
  return a.request_id == b.request_id && a.operation == b.operation &&
         a.organization_id == b.organization_id && a.participants == b.participants &&
         same_record(a.task, b.task) && value_equal(a.metadata, b.metadata);
}

}  // namespace korvel::swarm::types
