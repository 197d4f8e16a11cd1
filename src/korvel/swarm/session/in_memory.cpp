#include "korvel/swarm/session/in_memory.hpp"

#include <cmath>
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
    for (const auto& [id, stored] : bucket.sessions) copy.try_emplace(id, stored.session);
  }
  return out;
}

std::optional<double> InMemorySessionManager::timeout() const {
  double timeout = limits_.session_timeout.value_or(0.0);
  if (!(timeout > 0.0)) return std::nullopt;
  return timeout;
}

std::optional<double> InMemorySessionManager::expire_overdue(Bucket& bucket) {
  const std::optional<double> limit = timeout();
  if (!limit) return std::nullopt;
  const double now = limits_.clock();
  // `now - opened` falls as `opened` rises, so the first session not overdue ends the pass.
  OpeningOrder& opening = bucket.opening;
  while (!opening.empty()) {
    ++expiry_reads_;
    if (!(now - opening.begin()->first > *limit)) break;
    Stored& stored = *opening.begin()->second;
    if (!types::is_terminal(stored.session->status))
      stored.session->status = SessionStatus::EXPIRED;
    stop_waiting(bucket, stored);
  }
  return now;
}

void InMemorySessionManager::expire_if_overdue(Stored& stored, double now) {
  ++expiry_reads_;
  if (types::is_terminal(stored.session->status) || !stored.opened) return;
  if (now - *stored.opened > *timeout()) stored.session->status = SessionStatus::EXPIRED;
}

void InMemorySessionManager::wait(Bucket& bucket, Stored& stored) {
  // A NaN opening time is never overdue; it has no place in the order.
  if (!timeout() || !stored.opened || std::isnan(*stored.opened)) return;
  stored.waiting = bucket.opening.emplace(*stored.opened, &stored);
}

void InMemorySessionManager::stop_waiting(Bucket& bucket, Stored& stored) {
  if (!stored.waiting) return;
  bucket.opening.erase(*stored.waiting);
  stored.waiting.reset();
}

void InMemorySessionManager::evict(const Tenant& tenant, std::optional<double> now) {
  std::int64_t bound = limits_.max_sessions.value_or(0);
  if (bound == 0) return;
  Bucket empty;
  Bucket& bucket = read_bucket(buckets_, tenant, empty);
  auto& sessions = bucket.sessions;
  auto over = [&] { return static_cast<std::int64_t>(sessions.size()) > bound; };
  if (!over()) return;
  // Oldest first; a finished session is removed, a live one passed over.
  for (auto it = sessions.begin(); it != sessions.end() && over();) {
    if (now) expire_if_overdue(it.value(), *now);
    if (types::is_terminal(it->second.session->status)) {
      stop_waiting(bucket, it.value());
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
  std::optional<double> now;
  {
    Bucket empty;
    now = expire_overdue(read_bucket(buckets_, tenant, empty));
  }
  Bucket& bucket = open_bucket(buckets_, tenant, [] { return Bucket{}; },
                               {.max_namespaces = limits_.max_namespaces, .resource = "session"});
  Stored& stored = bucket.sessions[session->session_id];
  // A replaced record's opening no longer counts.
  stop_waiting(bucket, stored);
  stored.session = std::move(session);
  // A clock that fails here leaves the session without an opening time: it never expires.
  stored.opened = std::nullopt;
  stored.opened = limits_.clock();
  wait(bucket, stored);
  evict(tenant, now);
  co_return;
}

async::Task<SessionPtr> InMemorySessionManager::do_get(std::string session_id, Tenant tenant) {
  Bucket empty;
  Bucket& bucket = read_bucket(buckets_, tenant, empty);
  const std::optional<double> now = expire_overdue(bucket);
  Stored* stored = bucket.sessions.get(session_id);
  if (!stored) co_return nullptr;
  if (now) expire_if_overdue(*stored, *now);
  co_return stored->session;
}

async::Task<void> InMemorySessionManager::do_close(std::string session_id, Tenant tenant) {
  Bucket empty;
  const Stored* stored = read_bucket(buckets_, tenant, empty).sessions.get(session_id);
  // A failed or expired collaboration must not read as completed.
  if (stored && !types::is_terminal(stored->session->status)) {
    stored->session->status = SessionStatus::COMPLETED;
  }
  co_return;
}

async::Task<SessionList> InMemorySessionManager::do_list_sessions(std::optional<std::string> status,
                                                                  Tenant tenant) {
  Bucket empty;
  Bucket& bucket = read_bucket(buckets_, tenant, empty);
  const std::optional<double> now = expire_overdue(bucket);
  SessionList out;
  for (auto it = bucket.sessions.begin(); it != bucket.sessions.end(); ++it) {
    Stored& stored = it.value();
    if (now) expire_if_overdue(stored, *now);
    if (!status || host::to_string(stored.session->status) == *status) {
      out.push_back(stored.session);
    }
  }
  co_return out;
}

}  // namespace korvel::swarm::session
