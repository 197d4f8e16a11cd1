#include "korvel/swarm/session/in_memory.hpp"

#include <gtest/gtest.h>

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
