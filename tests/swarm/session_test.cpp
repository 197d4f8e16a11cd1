#include "korvel/swarm/session/in_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "korvel/logging/capture.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "support/log_records.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::session {
namespace {

using test::drive;
using test::ids;
using types::CollaborationSession;
using types::SessionStatus;

constexpr const char* kLogger = "korvel.swarm.session.in_memory";

std::shared_ptr<CollaborationSession> session(std::string id,
                                              SessionStatus status = SessionStatus::ACTIVE) {
  return std::make_shared<CollaborationSession>(
      CollaborationSession{.session_id = std::move(id), .status = status});
}

TEST(SessionStore, ExpiresLiveSessionsOnlyOnceOlderThanTheTimeout) {
  double now = 100.0;
  InMemorySessionManager store({.session_timeout = 10.0, .clock = [&] { return now; }});
  auto active = session("a");
  auto paused = session("p", SessionStatus::PAUSED);
  auto failed = session("f", SessionStatus::FAILED);
  for (const auto& s : {active, paused, failed}) drive(store.create(s));
  drive(store.create(session("other"), "t"));
  now = 110.0;  // exactly the time-out: still live
  EXPECT_EQ(drive(store.get("a"))->status, SessionStatus::ACTIVE);
  now = 110.5;
  drive(store.close("nothing"));  // close runs no expiry
  EXPECT_EQ(active->status, SessionStatus::ACTIVE);
  store.namespaces();
  EXPECT_EQ(active->status, SessionStatus::ACTIVE);
  EXPECT_EQ(ids(drive(store.list_sessions("expired"))), (std::vector<std::string>{"a", "p"}));
  EXPECT_EQ(failed->status, SessionStatus::FAILED);
  EXPECT_EQ(drive(store.get("other", "t"))->status, SessionStatus::EXPIRED);
  drive(store.create(active));  // storing again restarts its age, in place
  EXPECT_EQ(ids(drive(store.list_sessions())), (std::vector<std::string>{"a", "p", "f"}));
}

TEST(SessionStore, ExpiryReadsOnlyWhatItExpiresNotTheHistory) {
  double now = 0.0;
  InMemorySessionManager store({.session_timeout = 600.0, .clock = [&] { return now; }});
  // As the swarm manager uses it: each collaboration opens a session and finishes it.
  auto collaborate = [&](int i) {
    auto made = session("r" + std::to_string(i));
    drive(store.create(made));
    made->status = SessionStatus::COMPLETED;
  };
  const int n = 2000;
  for (int i = 0; i < n; ++i) collaborate(i);
  const std::uint64_t before = store.expiry_reads();
  for (int i = n; i < 4 * n; ++i) collaborate(i);
  EXPECT_LE(store.expiry_reads() - before, static_cast<std::uint64_t>(3 * n));
  // Once they are all overdue, one pass reads each once, and the next ones read nothing.
  now = 601.0;
  drive(store.get("r0"));
  const std::uint64_t swept = store.expiry_reads();
  for (int i = 0; i < 100; ++i) drive(store.get("r0"));
  EXPECT_LE(store.expiry_reads() - swept, 100u);
  EXPECT_EQ(drive(store.list_sessions()).size(), static_cast<std::size_t>(4 * n));
}

TEST(SessionStore, ASessionSetLiveAgainAfterItFinishedStillExpires) {
  double now = 0.0;
  InMemorySessionManager store(
      {.max_sessions = 1, .session_timeout = 10.0, .clock = [&] { return now; }});
  auto revived = session("revived");
  drive(store.create(revived));
  revived->status = SessionStatus::COMPLETED;
  now = 11.0;
  drive(store.get("none"));  // the pass finds it overdue but finished
  revived->status = SessionStatus::ACTIVE;
  EXPECT_EQ(drive(store.get("revived"))->status, SessionStatus::EXPIRED);
  revived->status = SessionStatus::PAUSED;
  EXPECT_EQ(ids(drive(store.list_sessions("expired"))), std::vector<std::string>{"revived"});
  revived->status = SessionStatus::ACTIVE;
  drive(store.create(session("next")));  // the eviction walk judges it, then removes it
  EXPECT_EQ(revived->status, SessionStatus::EXPIRED);
  EXPECT_EQ(ids(drive(store.list_sessions())), std::vector<std::string>{"next"});
}

// The sessions of one namespace as the store is meant to treat them, every pass walking them all.
class ReferenceStore {
 public:
  ReferenceStore(std::optional<std::int64_t> bound, double timeout)
      : bound_(bound), timeout_(timeout) {}

  void create(const std::string& id, SessionStatus status, double now) {
    expire(now);
    auto found =
        std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
    if (found == held_.end()) found = held_.insert(held_.end(), Held{.id = id});
    found->status = status;
    found->opened = now;
    if (!bound_ || *bound_ == 0) return;
    for (auto it = held_.begin();
         it != held_.end() && static_cast<std::int64_t>(held_.size()) > *bound_;) {
      it = types::is_terminal(it->status) ? held_.erase(it) : std::next(it);
    }
  }
  void expire(double now) {
    for (Held& h : held_) {
      if (!types::is_terminal(h.status) && now - h.opened > timeout_)
        h.status = SessionStatus::EXPIRED;
    }
  }
  void close(const std::string& id) {
    for (Held& h : held_) {
      if (h.id == id && !types::is_terminal(h.status)) h.status = SessionStatus::COMPLETED;
    }
  }
  void set(const std::string& id, SessionStatus status) {
    for (Held& h : held_) {
      if (h.id == id) h.status = status;
    }
  }
  std::vector<std::pair<std::string, SessionStatus>> held() const {
    std::vector<std::pair<std::string, SessionStatus>> out;
    for (const Held& h : held_) out.emplace_back(h.id, h.status);
    return out;
  }

 private:
  struct Held {
    std::string id;
    SessionStatus status = SessionStatus::ACTIVE;
    double opened = 0.0;
  };
  std::optional<std::int64_t> bound_;
  double timeout_;
  std::vector<Held> held_;
};

TEST(SessionStore, MatchesAWalkOfEverySessionUnderRandomUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<SessionStatus> statuses{SessionStatus::ACTIVE, SessionStatus::PAUSED,
                                            SessionStatus::COMPLETED, SessionStatus::FAILED};
  for (std::optional<std::int64_t> bound :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{3},
        std::optional<std::int64_t>{-1}}) {
    SCOPED_TRACE(bound ? *bound : 0);
    std::mt19937_64 rng(bound ? 10 + *bound : 5);
    double now = 0.0;
    logging::LogCapture quiet;
    InMemorySessionManager store(
        {.max_sessions = bound, .session_timeout = 10.0, .clock = [&] { return now; }});
    ReferenceStore reference(bound, 10.0);
    for (int step = 0; step < 3000; ++step) {
      const std::string id = "s" + std::to_string(rng() % 8);
      switch (rng() % 8) {
        case 0:
        case 1: {  // made, or made again (its age restarts)
          const SessionStatus status = statuses[rng() % statuses.size()];
          auto made = session(id, status);
          drive(store.create(made));
          reference.create(id, status, now);
          break;
        }
        case 2:
          drive(store.close(id));
          reference.close(id);
          break;
        case 3: {  // finished by its holder, as the swarm manager does
          auto held = drive(store.get(id));
          reference.expire(now);
          if (held && !types::is_terminal(held->status)) {
            const SessionStatus status =
                rng() % 2 ? SessionStatus::COMPLETED : SessionStatus::FAILED;
            held->status = status;
            reference.set(id, status);
          }
          break;
        }
        case 4:
          drive(store.get(id));
          reference.expire(now);
          break;
        case 5:
          drive(store.list_sessions());
          reference.expire(now);
          break;
        default: {
          // The clock: still, to the exact time-out, past it, or unreadable.
          const double steps[] = {0.0, 0.5, 2.5, 10.0, 12.0};
          now = rng() % 50 == 0 ? nan : (std::isnan(now) ? 0.0 : now) + steps[rng() % 5];
        }
      }
      std::vector<std::pair<std::string, SessionStatus>> held;
      const auto spaces = store.namespaces();
      if (const auto* stored = spaces.get("__default__")) {
        for (const auto& [key, record] : *stored) held.emplace_back(key, record->status);
      }
      ASSERT_EQ(held, reference.held()) << "step " << step;
    }
  }
}

TEST(SessionStore, TimeoutOfZeroOrBelowNeverExpires) {
  double now = 0.0;
  for (double timeout : {0.0, -1.0}) {
    InMemorySessionManager store({.session_timeout = timeout, .clock = [&] { return now; }});
    drive(store.create(session("a")));
    now += 1e9;
    EXPECT_EQ(drive(store.get("a"))->status, SessionStatus::ACTIVE);
  }
}

TEST(SessionStore, EvictsFinishedSessionsOldestFirstUntilWithinTheBound) {
  struct Case {
    std::string name;
    std::int64_t bound;
    std::vector<std::pair<std::string, SessionStatus>> creates;
    std::string closed_before_last;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"close A",
       2,
       {{"A", SessionStatus::ACTIVE}, {"B", SessionStatus::ACTIVE}, {"C", SessionStatus::ACTIVE}},
       "A",
       {"B", "C"}},
      {"close B",
       2,
       {{"A", SessionStatus::ACTIVE}, {"B", SessionStatus::ACTIVE}, {"C", SessionStatus::ACTIVE}},
       "B",
       {"A", "C"}},
      {"new one finished",
       1,
       {{"A", SessionStatus::ACTIVE}, {"B", SessionStatus::COMPLETED}},
       "",
       {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    InMemorySessionManager store({.max_sessions = c.bound});
    for (std::size_t i = 0; i < c.creates.size(); ++i) {
      if (i + 1 == c.creates.size() && !c.closed_before_last.empty()) {
        drive(store.close(c.closed_before_last));
      }
      drive(store.create(session(c.creates[i].first, c.creates[i].second)));
    }
    EXPECT_EQ(ids(drive(store.list_sessions())), c.left);
    EXPECT_TRUE(test_support::messages_from(capture, kLogger).empty());
  }
}

TEST(SessionStore, WarnsOncePerNamespaceWhenLiveSessionsHoldItOver) {
  logging::LogCapture capture;
  InMemorySessionManager store({.max_sessions = 2});
  for (const char* id : {"a", "b", "c", "d"}) drive(store.create(session(id)));
  drive(store.create(session("x"), "t"));
  drive(store.create(session("y"), "t"));
  drive(store.create(session("z"), "t"));
  auto messages = test_support::messages_from(capture, kLogger);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "swarm session store holds 3 sessions in namespace '__default__', over "
            "max_sessions=2, and none of the excess is terminal \u2014 live sessions are never "
            "evicted, so the cap is not enforced while they run");
  EXPECT_NE(messages[1].find("namespace 't'"), std::string::npos);
  EXPECT_EQ(drive(store.list_sessions()).size(), 4u);

  InMemorySessionManager negative({.max_sessions = -1});
  drive(negative.create(session("done", SessionStatus::COMPLETED)));
  drive(negative.create(session("live")));
  EXPECT_EQ(ids(drive(negative.list_sessions())), std::vector<std::string>{"live"});
}

TEST(SessionStore, CloseCompletesOnlyLiveSessions) {
  InMemorySessionManager store;
  auto live = session("live");
  auto failed = session("failed", SessionStatus::FAILED);
  auto expired = session("expired", SessionStatus::EXPIRED);
  for (const auto& s : {live, failed, expired}) drive(store.create(s));
  for (const char* id : {"live", "failed", "expired", "unknown"}) drive(store.close(id));
  EXPECT_EQ(live->status, SessionStatus::COMPLETED);
  EXPECT_EQ(failed->status, SessionStatus::FAILED);
  EXPECT_EQ(expired->status, SessionStatus::EXPIRED);
  drive(store.close("x", "never"));
  EXPECT_EQ(store.namespaces().keys(), std::vector<std::string>{"__default__"});
}

TEST(SessionStore, NamespacesAndStatusFilters) {
  InMemorySessionManager store({.max_namespaces = 1});
  drive(store.create(session("a"), "t1"));
  EXPECT_THROW(drive(store.create(session("a"), "t2")), types::SwarmCapacityError);
  drive(store.create(session("a")));
  EXPECT_EQ(drive(store.get("a", "t2")), nullptr);
  EXPECT_TRUE(drive(store.list_sessions(std::nullopt, "t2")).empty());
  EXPECT_EQ(drive(store.list_sessions("active")).size(), 1u);
  EXPECT_TRUE(drive(store.list_sessions("ACTIVE")).empty());
  auto stored = drive(store.get("a"));
  stored->status = SessionStatus::FAILED;  // the caller's change is the store's
  EXPECT_EQ(drive(store.list_sessions("failed")).size(), 1u);
  EXPECT_EQ(store.namespaces().keys(), (std::vector<std::string>{"t1", "__default__"}));
}

}  // namespace
}  // namespace korvel::swarm::session
