#include "korvel/memory/trust.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

TEST(TrustGate, ArmingAndJudgement) {
  for (const Value& unarmed :
       {Value(), Value::object(), Value{{"flag", nullptr}}, Value{{"other", 0.5}}}) {
    SCOPED_TRACE(unarmed.dump());
    EXPECT_FALSE(gate_is_armed(unarmed));
    MemoryRecord record{.metadata = {{"trust_gate_armed", true}, {"k", 1}},
                        .lifecycle = LifecycleState::QUARANTINED};
    apply_trust_gate(record, unarmed);
    EXPECT_EQ(record.metadata, (Value{{"k", 1}}));
    EXPECT_EQ(record.lifecycle, LifecycleState::QUARANTINED);
    EXPECT_FALSE(record.needs_review);
  }

  const Value thresholds{{"flag", 0.5}, {"quarantine", 0.2}};
  struct Case {
    double confidence;
    LifecycleState before;
    std::optional<LifecycleState> previous;
    LifecycleState after;
    bool needs_review;
  };
  const auto C = LifecycleState::CREATED, Q = LifecycleState::QUARANTINED,
             U = LifecycleState::UPDATED;
  for (const Case& c :
       {Case{0.1, C, {}, Q, true}, Case{0.3, C, {}, C, true}, Case{0.5, C, {}, C, false},
        Case{0.2, C, {}, C, true}, Case{std::nan(""), C, {}, C, false},
        Case{0.9, U, Q, U, false},  // released on update, flag cleared
        Case{0.3, U, Q, U, true},   // between the thresholds: flagged only
        Case{0.9, Q, {}, U, false},
        Case{0.9, U, {}, U, true}}) {  // an earlier flag stays without a release
    SCOPED_TRACE(c.confidence);
    MemoryRecord record{.confidence_score = c.confidence, .lifecycle = c.before};
    record.needs_review = c.before != LifecycleState::CREATED;  // set by an earlier write
    apply_trust_gate(record, thresholds, c.previous);
    EXPECT_EQ(record.lifecycle, c.after);
    EXPECT_EQ(record.needs_review, c.needs_review);
    EXPECT_EQ(record.metadata, (Value{{"trust_gate_armed", true}}));
  }

  MemoryRecord zero{.confidence_score = 0.0};
  apply_trust_gate(zero, {{"quarantine", 0.0}});
  EXPECT_EQ(zero.lifecycle, LifecycleState::CREATED);
  EXPECT_EQ(zero.metadata, (Value{{"trust_gate_armed", true}}));
}

TEST(TrustGate, StampGoesLastAndDiscardAnswersWhetherItWasThere) {
  MemoryRecord record{.metadata = {{"a", 1}, {"trust_gate_armed", false}, {"b", 2}},
                      .confidence_score = 1.0};
  const Value original = record.metadata;
  apply_trust_gate(record, {{"flag", 0.5}});
  EXPECT_EQ(record.metadata.dump(), R"({"a":1,"b":2,"trust_gate_armed":true})");
  EXPECT_TRUE(discard_supplied_stamp(record));
  EXPECT_EQ(record.metadata.dump(), R"({"a":1,"b":2})");
  EXPECT_FALSE(discard_supplied_stamp(record));
  EXPECT_EQ(original.size(), 3u);
  MemoryRecord no_map{.metadata = nullptr};
  EXPECT_FALSE(discard_supplied_stamp(no_map));
}

TEST(TrustGate, SuppliedStampWarnsOncePerRouteAndState) {
  const logging::LogCapture capture;
  const MemoryRecord supplied{.metadata = {{"trust_gate_armed", false}}};
  // Routes of this test only, so the process-wide memory of earlier reports does not interfere.
  report_supplied_stamp(supplied, true, {.route = "test_store()"});
  report_supplied_stamp(supplied, true, {.route = "test_store()"});
  report_supplied_stamp(MemoryRecord{}, false, {.route = "test_store()"});
  report_supplied_stamp(
      supplied, false,
      {.previous_metadata = Value{{"trust_gate_armed", true}}, .route = "test_update()"});
  report_supplied_stamp(supplied, false, {.route = "test_store()"});
  const auto messages = test_support::messages_from(capture, "korvel.memory.trust");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "metadata['trust_gate_armed'] was supplied to test_store() by the caller and has been "
            "overwritten with the gate's own result: this key is written by the trust gate and "
            "read as a record's standing, so a caller-supplied value is never honoured. Reported "
            "once per process per route.");
  EXPECT_NE(messages[1].find("has been removed:"), std::string::npos);
}

}  // namespace
}  // namespace korvel::memory
