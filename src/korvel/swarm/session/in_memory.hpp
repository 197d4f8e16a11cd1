// `InMemorySessionManager`: collaboration sessions in process memory, per namespace.
//
// With `session_timeout` set (seconds, positive), a live session (ACTIVE or PAUSED) older than
// it — counted from its last `create` — turns EXPIRED at the next `create`, `get` or
// `list_sessions` of its namespace. With `max_sessions` set (non-zero), each `create` evicts
// finished sessions (COMPLETED, FAILED, EXPIRED), oldest first, until the namespace is back
// within the bound; live sessions are never evicted, and a namespace they alone hold over the
// bound is warned about once on "korvel.swarm.session.in_memory". `close` completes a live
// session; a failed or expired one keeps its status. A new named namespace beyond
// `max_namespaces` is refused with SwarmCapacityError("session namespace", limit).
//
//   InMemorySessionManager sessions({.max_sessions = 1000, .session_timeout = 600.0});
//   co_await sessions.create(session, "tenant-a");
//   auto live = co_await sessions.list_sessions("active", "tenant-a");
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/interfaces/session.hpp"

namespace korvel::swarm::session {

struct SessionLimits {
  // Absent or 0: no eviction. Negative: always over, so every create evicts all finished ones.
  std::optional<std::int64_t> max_sessions = std::nullopt;
  // Seconds; absent, 0 or negative: sessions never expire.
  std::optional<double> session_timeout = std::nullopt;
  // Seconds; absent: the host's monotonic clock.
  std::function<double()> clock = nullptr;
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

class InMemorySessionManager : public interfaces::SessionManager {
 public:
  using Sessions = OrderedMap<std::string, interfaces::SessionPtr>;

  explicit InMemorySessionManager(SessionLimits limits = {});

  // Each namespace in creation order with a copy of its session map (the records shared). Runs
  // no expiry.
  OrderedMap<std::string, Sessions> namespaces() const;

 protected:
  async::Task<void> do_create(interfaces::SessionPtr session, interfaces::Tenant tenant) override;
  async::Task<interfaces::SessionPtr> do_get(std::string session_id,
                                             interfaces::Tenant tenant) override;
  async::Task<void> do_close(std::string session_id, interfaces::Tenant tenant) override;
  async::Task<interfaces::SessionList> do_list_sessions(std::optional<std::string> status,
                                                        interfaces::Tenant tenant) override;

 private:
  struct Stored {
    interfaces::SessionPtr session;
    // The clock reading of the id's last create; absent when the clock failed then.
    std::optional<double> opened;
  };
  using Bucket = OrderedMap<std::string, Stored>;

  void expire_overdue(const interfaces::Tenant& tenant);
  void evict(const interfaces::Tenant& tenant);

  SessionLimits limits_;
  OrderedMap<std::string, Bucket> buckets_;
  host::TextHashSet over_capacity_warned_;
};

}  // namespace korvel::swarm::session
