// The legacy entry and relevance judgements: map forms and the entry's expiry test.
#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/memory/entry.hpp"
#include "korvel/memory/feedback.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

TEST(MemoryEntry, DefaultsAndMapFormRoundTrip) {
  const test_support::ManualWallClock clock(Timestamp::utc(2024, 5, 1, 12, 0, 0, 250));
  MemoryEntry entry{.id = "e1", .type = MemoryType::FACT, .content = "sky is blue"};
  EXPECT_EQ(entry.timestamp, "2024-05-01T12:00:00.000250");  // naive UTC
  const Value form = entry.to_dict();
  EXPECT_EQ(form, (Value{{"id", "e1"},
                         {"type", "fact"},
                         {"content", "sky is blue"},
                         {"tenant", "default"},
                         {"timestamp", "2024-05-01T12:00:00.000250"},
                         {"lifecycle", "created"},
                         {"metadata", Value::object()},
                         {"embedding", nullptr},
                         {"ttl", nullptr},
                         {"version", 1}}));
  EXPECT_EQ(MemoryEntry::from_dict(form), entry);
  entry.embedding = std::vector<double>{0.5};
  entry.ttl = 60;
  entry.lifecycle = LifecycleState::ARCHIVED;
  EXPECT_EQ(MemoryEntry::from_dict(entry.to_dict()), entry);

  const MemoryEntry minimal =
      MemoryEntry::from_dict({{"id", "e2"}, {"type", "preference"}, {"content", "c"}});
  EXPECT_EQ(minimal.type, MemoryType::PREFERENCE);
  EXPECT_EQ(minimal.lifecycle, LifecycleState::CREATED);
  EXPECT_EQ(minimal.timestamp, "2024-05-01T12:00:00.000250");  // stamped at the call
}

TEST(MemoryEntry, FromDictRefusals) {
  EXPECT_THROW(MemoryEntry::from_dict({{"type", "fact"}, {"content", "c"}}), KeyError);
  EXPECT_THROW(MemoryEntry::from_dict({{"id", "e"}, {"type", "fact"}}), KeyError);
  EXPECT_THROW(MemoryEntry::from_dict({{"id", "e"}, {"type", "PREFERENCE"}, {"content", "c"}}),
               ValueError);
  EXPECT_THROW(MemoryEntry::from_dict(
                   {{"id", "e"}, {"type", "fact"}, {"content", "c"}, {"lifecycle", "gone"}}),
               ValueError);
}

TEST(MemoryEntry, ExpiresStrictlyAfterItsTtl) {
  test_support::ManualWallClock clock(Timestamp::utc(2024, 5, 1, 12));
  struct Case {
    std::optional<std::int64_t> ttl;
    std::string timestamp;
    bool expired;
  };
  for (const Case& c : {
           Case{std::nullopt, "not a time", false},      // never parsed without a ttl
           Case{60, "2024-05-01T11:58:59", true},        // 61 s old
           Case{60, "2024-05-01T11:59:01", false},       // 59 s old
           Case{60, "2024-05-01T11:59:00", false},       // exactly 60 s: not yet
           Case{0, "2024-05-01T11:59:59.999999", true},  // any time at all
           Case{-5, "2024-05-01T11:59:59", true},
           Case{0, "2024-05-01T12:00:10", false},        // in the future
           Case{60, "2024-05-01T13:58:59+02:00", true},  // an offset: compared as its instant
       }) {
    SCOPED_TRACE(c.timestamp);
    const MemoryEntry entry{.id = "e", .timestamp = c.timestamp, .ttl = c.ttl};
    EXPECT_EQ(entry.is_expired(), c.expired);
  }
  EXPECT_THROW((MemoryEntry{.id = "e", .timestamp = "yesterday", .ttl = 1}.is_expired()),
               ValueError);
}

TEST(Feedback, MapFormRoundTripAndRefusals) {
  const test_support::ManualWallClock clock(Timestamp::utc(2024, 5, 1, 12));
  const Feedback judgement{.id = "f1", .result_id = "m1", .type = FeedbackType::NOT_RELEVANT};
  const Value form = judgement.to_dict();
  EXPECT_EQ(form, (Value{{"id", "f1"},
                         {"result_id", "m1"},
                         {"type", "not_relevant"},
                         {"comment", ""},
                         {"timestamp", "2024-05-01T12:00:00"},
                         {"user_id", ""},
                         {"metadata", Value::object()}}));
  EXPECT_EQ(Feedback::from_dict(form), judgement);
  EXPECT_EQ(Feedback::from_dict({{"id", "f"}, {"result_id", "m"}, {"type", "outdated"}}).type,
            FeedbackType::OUTDATED);
  EXPECT_THROW(Feedback::from_dict({{"id", "f"}, {"result_id", "m"}, {"type", "OUTDATED"}}),
               ValueError);
  EXPECT_THROW(Feedback::from_dict({{"id", "f"}, {"type", "relevant"}, {"comment", "x"}}),
               KeyError);
  EXPECT_EQ(UNCAPPED_FEEDBACK_FETCH, 1000000000);
}

}  // namespace
}  // namespace korvel::memory
