#include "korvel/swarm/session/in_memory.hpp"

#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/buckets.hpp"

namespace korvel::swarm::session {

using interfaces::SessionList;
using interfaces::SessionPtr;
using interfaces::Tenant;
using types::SessionStatus;

InMemorySessionManager::InMemorySessionManager(SessionLimits limits) : limits_(std::move(limits)) {
  if (!limits_.clock) limits_.clock = [] { return host::monotonic_ms() / 1000.0; };
}

OrderedMap<std::string, InMemorySessionManager::Sessions> InMemorySessionManager::namespaces()
    const {
  OrderedMap<std::string, Sessions> out;
  for (const auto& [name, bucket] : buckets_) {
    Sessions& copy = out[name];
    for (const auto& [id, stored] : bucket) copy.try_emplace(id, stored.session);
  }
  return out;
}

void InMemorySessionManager::expire_overdue(const Tenant& tenant) {
  double timeout = limits_.session_timeout.value_or(0.0);
  if (!(timeout > 0.0)) return;
  double now = limits_.clock();
  Bucket empty;
  for (const auto& [id, stored] : read_bucket(buckets_, tenant, empty)) {
    if (types::is_terminal(stored.session->status) || !stored.opened) continue;
    if (now - *stored.opened > timeout) stored.session->status = SessionStatus::EXPIRED;
  }
}

void InMemorySessionManager::evict(const Tenant& tenant) {
  std::int64_t bound = limits_.max_sessions.value_or(0);
  if (bound == 0) return;
  Bucket empty;
  Bucket& sessions = read_bucket(buckets_, tenant, empty);
  auto over = [&] { return static_cast<std::int64_t>(sessions.size()) > bound; };
  if (!over()) return;
  // Oldest first; a finished session is removed, a live one passed over.
  for (auto it = sessions.begin(); it != sessions.end() && over();) {
    if (types::is_terminal(it->second.session->status)) {
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  std::string name = resolve_tenant(tenant);
  if (over() && over_capacity_warned_.insert(name).second) {
    logging::get_named_logger("korvel.swarm.session.in_memory")
        ->warning(host::percent_format(
            "swarm session store holds %d sessions in namespace %r, over max_sessions=%d, and "
            "none of the excess is terminal \u2014 live sessions are never evicted, so the cap "
            "is not enforced while they run",
            {static_cast<std::int64_t>(sessions.size()), name, bound}));
  }
}

async::Task<void> InMemorySessionManager::do_create(SessionPtr session, Tenant tenant) {
  if (!session) throw host::TypeError("session must not be null");
  expire_overdue(tenant);
  Bucket& sessions = open_bucket(buckets_, tenant, [] { return Bucket{}; },
                                 {.max_namespaces = limits_.max_namespaces, .resource = "session"});
  Stored& stored = sessions[session->session_id];
  stored = Stored{.session = std::move(session), .opened = std::nullopt};
  stored.opened = limits_.clock();
  evict(tenant);
  co_return;
}

async::Task<SessionPtr> InMemorySessionManager::do_get(std::string session_id, Tenant tenant) {
  expire_overdue(tenant);
  Bucket empty;
  const Stored* stored = read_bucket(buckets_, tenant, empty).get(session_id);
  co_return stored ? stored->session : nullptr;
}

async::Task<void> InMemorySessionManager::do_close(std::string session_id, Tenant tenant) {
  Bucket empty;
  const Stored* stored = read_bucket(buckets_, tenant, empty).get(session_id);
  // A failed or expired collaboration must not read as completed.
  if (stored && !types::is_terminal(stored->session->status)) {
    stored->session->status = SessionStatus::COMPLETED;
  }
  co_return;
}

async::Task<SessionList> InMemorySessionManager::do_list_sessions(std::optional<std::string> status,
                                                                  Tenant tenant) {
  expire_overdue(tenant);
  Bucket empty;
  SessionList out;
  for (const auto& [id, stored] : read_bucket(buckets_, tenant, empty)) {
    if (!status || host::to_string(stored.session->status) == *status) {
      out.push_back(stored.session);
    }
  }
  co_return out;
}

}  // namespace korvel::swarm::session
