#include "korvel/observability/audit/base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "support/manual_clock.hpp"

namespace korvel::observability::audit {
namespace {

std::vector<std::string> types_of(const AuditBatch& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event->event_type);
  return out;
}

TEST(AuditLogger, LogsOneRecordWithDefaultsAndNamedOptions) {
  test_support::ManualWallClock clock;
  AuditLogger audit;
  EXPECT_TRUE(audit.query().empty());

  audit.log("login");
  audit.log("update", {.actor_id = "u1",
                       .target_type = "doc",
                       .action = "edit",
                       .old_value = 1,
                       .new_value = {{"v", 2}},
                       .trace_id = "t1",
                       .metadata = {{"why", "fix"}}});
  const AuditBatch events = audit.query();
  ASSERT_EQ(events.size(), 2u);
  const AuditEvent& login = *events[0];  // equal times keep logging order
  EXPECT_EQ(login.event_id.size(), 36u);
  EXPECT_EQ(login.timestamp, clock.now());
  EXPECT_EQ(login.action, "execute");
  EXPECT_FALSE(login.actor_id || login.target_id || login.trace_id || login.session_id);
  EXPECT_TRUE(login.old_value.is_null() && login.new_value.is_null());
  EXPECT_EQ(login.metadata, Value::object());
  EXPECT_FALSE(login.checksum);

  const AuditEvent& update = *events[1];
  EXPECT_EQ(update.actor_id, "u1");
  EXPECT_EQ(update.target_type, "doc");
  EXPECT_EQ(update.action, "edit");
  EXPECT_EQ(update.old_value, 1);
  EXPECT_EQ(update.new_value, (Value{{"v", 2}}));
  EXPECT_EQ(update.trace_id, "t1");
  EXPECT_EQ(update.metadata, (Value{{"why", "fix"}}));
  EXPECT_NE(update.event_id, login.event_id);
}

TEST(AuditLogger, QueriesNewestFirstWithinLimit) {
  test_support::ManualWallClock clock;
  AuditLogger audit;
  for (int i = 0; i < 150; ++i) {
    audit.log(std::to_string(i));
    clock.advance_ms(1);
  }
  const AuditBatch newest = audit.query();
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest.front()->event_type, "149");
  EXPECT_EQ(newest.back()->event_type, "50");
  EXPECT_EQ(audit.query({.limit = 200}).size(), 150u);
  EXPECT_TRUE(audit.query({.limit = 0}).empty());
}

TEST(AuditLogger, FiltersByTextFieldsAndInclusiveWindow) {
  test_support::ManualWallClock clock;
  AuditLogger audit;
  const host::Timestamp t0 = clock.now();
  audit.log("", {.actor_id = "a"});
  clock.advance_ms(1000);
  audit.log("x", {.actor_id = "a", .target_type = "doc"});
  clock.advance_ms(1000);
  audit.log("x", {.actor_id = "b"});
  clock.advance_ms(1000);
  audit.log("y");
  audit.log("y");
  const host::Timestamp t1 = t0.plus_ms(1000);
  const host::Timestamp t2 = t0.plus_ms(2000);

  struct Case {
    std::string name;
    AuditQuery query;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {"empty text is a real filter", {.event_type = ""}, {""}},
      {"event type", {.event_type = "x"}, {"x", "x"}},
      {"actor", {.actor_id = "a"}, {"x", ""}},
      {"absent field never passes", {.target_type = "doc"}, {"x"}},
      {"window bounds are inclusive", {.start = t1, .end = t2}, {"x", "x"}},
      {"start after end", {.start = t2, .end = t1}, {}},
      {"negative limit drops the oldest", {.limit = -2}, {"y", "y", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(types_of(audit.query(c.query)), c.types);
  }
  EXPECT_THROW(audit.query({.start = host::Timestamp::naive(2024, 1, 1)}), TypeError);
}

TEST(AuditLogger, HandsOutTheStoredRecordsInANewList) {
  AuditLogger audit;
  audit.log("a");
  audit.log("b");
  AuditBatch first = audit.query();
  first.front()->checksum = "sha:1";
  first.pop_back();
  const AuditBatch again = audit.query();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again.front()->checksum, "sha:1");
}

}  // namespace
}  // namespace korvel::observability::audit
