#include "korvel/observability/audit/base.hpp"

#include <algorithm>

#include "korvel/observability/utils/id_generators.hpp"
#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::audit {

namespace {

bool text_matches(const std::optional<std::string>& filter,
                  const std::optional<std::string>& field) {
  return !filter || (field && *field == *filter);
}

std::size_t kept_count(long long limit, std::size_t size) {
  const auto count = static_cast<long long>(size);
  return static_cast<std::size_t>(limit >= 0 ? std::min(limit, count)
                                             : std::max(0LL, count + limit));
}

}  // namespace

void AuditLogger::log(std::string event_type, AuditLogOptions options) {
  auto event = std::make_shared<AuditEvent>(AuditEvent{
      .event_id = utils::generate_audit_event_id(),
      .event_type = std::move(event_type),
      .timestamp = utils::now_utc(),
      .actor_id = std::move(options.actor_id),
      .actor_type = std::move(options.actor_type),
      .target_type = std::move(options.target_type),
      .target_id = std::move(options.target_id),
      .action = std::move(options.action),
      .old_value = std::move(options.old_value),
      .new_value = std::move(options.new_value),
      .trace_id = std::move(options.trace_id),
      .request_id = std::move(options.request_id),
      .conversation_id = std::move(options.conversation_id),
      .session_id = std::move(options.session_id),
      .ip_address = std::move(options.ip_address),
      .user_agent = std::move(options.user_agent),
      .metadata = std::move(options.metadata),
  });
  events_.push_back(std::move(event));
}

AuditBatch AuditLogger::query(const AuditQuery& filters) const {
  AuditBatch matches;
  for (const auto& event : events_) {
    if (filters.event_type && event->event_type != *filters.event_type) continue;
    if (!text_matches(filters.actor_id, event->actor_id)) continue;
    if (!text_matches(filters.target_type, event->target_type)) continue;
    if (filters.start && event->timestamp < *filters.start) continue;
    if (filters.end && *filters.end < event->timestamp) continue;
    matches.push_back(event);
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return b->timestamp < a->timestamp; });
  matches.resize(kept_count(filters.limit, matches.size()));
  return matches;
}

}  // namespace korvel::observability::audit
