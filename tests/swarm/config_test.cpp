#include "korvel/swarm/config.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "support/log_records.hpp"

namespace korvel::swarm {
namespace {

using types::SwarmError;

const std::string kEnabledNote =
    "swarm config field 'enabled' was set but nothing reads it. There is no disabled swarm mode: "
    "the DI container builds the swarm manager either way, and it is inert until a swarm manager "
    "call reaches it";

TEST(SwarmConfigCoerce, ConvertsEachSettingByItsKind) {
  EXPECT_EQ(coerce(Value(nullptr)), SwarmConfig{});
  EXPECT_EQ(coerce(Value::object()), SwarmConfig{});
  SwarmConfig c = coerce(Value{{"max_sessions", "10"},
                               {"session_timeout", 30},
                               {"max_namespaces", 2.7},
                               {"enabled", "no"},
                               {"max_audit_entries", true},
                               {"default_consensus_strategy", "leader"},
                               {"metadata", Value::array({Value::array({"k", 1})})},
                               {"strategy", "dropped"}});
  EXPECT_EQ(c.max_sessions, 10);
  EXPECT_EQ(c.session_timeout, 30.0);
  EXPECT_EQ(c.max_namespaces, 2);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.max_audit_entries, 1);
  EXPECT_EQ(c.default_consensus_strategy, types::ConsensusStrategyType::LEADER);
  EXPECT_EQ(c.metadata, (Value{{"k", 1}}));
  EXPECT_EQ(coerce(Value{{"max_conflicts", -3}}).max_conflicts, -3);
}

TEST(SwarmConfigCoerce, RefusesTheFirstUnusableValueWithFieldAndValue) {
  struct Case {
    Value config;
    std::string field;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {Value{{"max_sessions", nullptr}}, "max_sessions", "None"},
      {Value{{"max_sessions", "1.5"}}, "max_sessions", "'1.5'"},
      {Value{{"session_timeout", "nan"}}, "session_timeout", "'nan'"},
      {Value{{"max_proposals", 1e300}}, "max_proposals", "1e+300"},
      {Value{{"default_consensus_strategy", "LEADER"}}, "default_consensus_strategy", "'LEADER'"},
      {Value{{"default_collaboration_strategy", 3}}, "default_collaboration_strategy", "3"},
      {Value{{"metadata", 5}}, "metadata", "5"},
      {Value{{"max_organizations", Value::object()}}, "max_organizations", "{}"},
      {Value{{"enabled", true}, {"max_conflicts", "x"}, {"max_sessions", "y"}}, "max_conflicts",
       "'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    try {
      coerce(c.config);
      FAIL();
    } catch (const SwarmError& e) {
      EXPECT_EQ(e.code(), "SWARM_CONFIG_INVALID");
      EXPECT_EQ(e.details(), (Value{{"field", c.field}, {"value", c.shown}}));
      EXPECT_TRUE(std::string(e.what()).starts_with("swarm config field '" + c.field +
                                                    "' has an unusable value " + c.shown + ": "))
          << e.what();
      EXPECT_TRUE(e.cause());
    }
  }
  EXPECT_THROW(coerce(Value::array({1})), host::TypeError);
}

TEST(SwarmConfigNotes, UnknownKeysInCodePointOrderThenUnreadFields) {
  EXPECT_TRUE(unhonoured_notes(Value(nullptr)).empty());
  EXPECT_TRUE(unhonoured_notes(Value{{"enabled", true}, {"metadata", Value::object()}}).empty());
  auto notes = unhonoured_notes(Value{{"timeout", 1}, {"strategy", 2}, {"enabled", false}});
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "swarm config key 'strategy' is not part of SwarmConfig and was dropped");
  EXPECT_EQ(notes[1], "swarm config key 'timeout' is not part of SwarmConfig and was dropped");
  EXPECT_EQ(notes[2], kEnabledNote);
  EXPECT_EQ(unhonoured_notes(Value{{"enabled", "true"}}).size(), 1u);  // raw, not converted
  EXPECT_EQ(unhonoured_notes(Value{{"metadata", {{"a", 1}}}}).size(), 1u);
  EXPECT_EQ(unhonoured_notes(SwarmConfig{.enabled = false}),
            std::vector<std::string>{kEnabledNote});
}

TEST(SwarmConfigNotes, WarnsEveryNoteAtEveryCall) {
  logging::LogCapture capture;
  warn_unhonoured(Value(nullptr));
  const Value section{{"strategy", 1}, {"enabled", false}};
  warn_unhonoured(section);
  warn_unhonoured(section);
  auto messages = test_support::messages_from(capture, "korvel.swarm.config");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], messages[2]);
  EXPECT_EQ(messages[1], kEnabledNote);
}

}  // namespace
}  // namespace korvel::swarm
