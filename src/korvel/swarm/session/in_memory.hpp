// `InMemorySessionManager`: collaboration sessions in process memory, per namespace.
//
// With `session_timeout` set (seconds, positive), a live session (ACTIVE or PAUSED) older than
// it — counted from its last `create` — turns EXPIRED at the next `create`, `get` or
// `list_sessions` of its namespace; sessions wait in order of opening, so that pass reads only
// those it expires, not every session held. With `max_sessions` set (non-zero), each `create`
// evicts finished sessions (COMPLETED, FAILED, EXPIRED), oldest first, until the namespace is
// back within the bound; live sessions are never evicted, and a namespace they alone hold over the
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
#include <map>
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
  // The sessions the expiry passes have read so far, over all namespaces: what expiry has cost,
  // for a host (or a test) that watches it.
  std::uint64_t expiry_reads() const { return expiry_reads_; }

 protected:
  async::Task<void> do_create(interfaces::SessionPtr session, interfaces::Tenant tenant) override;
  async::Task<interfaces::SessionPtr> do_get(std::string session_id,
                                             interfaces::Tenant tenant) override;
  async::Task<void> do_close(std::string session_id, interfaces::Tenant tenant) override;
  async::Task<interfaces::SessionList> do_list_sessions(std::optional<std::string> status,
                                                        interfaces::Tenant tenant) override;

 private:
  struct Stored;
  // Opening time to session, oldest first.
  using OpeningOrder = std::multimap<double, Stored*>;
  struct Stored {
    interfaces::SessionPtr session;
    // The clock reading of the id's last create; absent when the clock failed then.
    std::optional<double> opened;
    // Its place in the opening order, while it waits there.
    std::optional<OpeningOrder::iterator> waiting;
  };
  struct Bucket {
    Bucket() = default;
    Bucket(Bucket&&) = default;
    Bucket& operator=(Bucket&&) = default;
    // The order points into the sessions: a copy would point into the original.
    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    OrderedMap<std::string, Stored> sessions;
    // Under a time-out, the sessions not yet seen overdue, by opening time: the expiry pass
    // reads from the oldest and stops at the first that is not overdue.
    OpeningOrder opening;
  };

  // The session time-out, or absent when sessions never expire.
  std::optional<double> timeout() const;
  // Expires the overdue sessions still waiting in `bucket`'s opening order; the clock reading it
  // judged them by, or absent when sessions never expire.
  std::optional<double> expire_overdue(Bucket& bucket);
  // Expires `stored` when it is live and overdue at `now` (one set live again after it left the
  // opening order included).
  void expire_if_overdue(Stored& stored, double now);
  void wait(Bucket& bucket, Stored& stored);
  static void stop_waiting(Bucket& bucket, Stored& stored);
  // Removes finished sessions, oldest first, down to `max_sessions`; judges each live one it
  // passes by `now` first, when sessions expire.
  void evict(const interfaces::Tenant& tenant, std::optional<double> now);

  SessionLimits limits_;
  OrderedMap<std::string, Bucket> buckets_;
  host::TextHashSet over_capacity_warned_;
  std::uint64_t expiry_reads_ = 0;
};

}  // namespace korvel::swarm::session
