#include "korvel/runtime/agent/loops/calling/grounding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvel::runtime::agent::loops::calling {
namespace {

ToolCallRecord call(std::string name, bool success, Value result) {
  return {.name = std::move(name), .result = std::move(result), .success = success};
}

TEST(Grounding, EvaluateNamesUnsatisfiedToolsAscendingWithTheirReason) {
  struct Case {
    std::string label;
    std::set<std::string> required;
    std::vector<ToolCallRecord> records;
    std::vector<std::string> unsatisfied;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"nothing required", {}, {call("a", false, "Error: x")}, {}, std::nullopt},
      {"one never called", {"a", "b"}, {call("a", true, "x")}, {"b"}, "not_called"},
      {"failed then empty",
       {"a"},
       {call("a", false, "Error: x"), call("a", true, "")},
       {"a"},
       "no_evidence"},
      {"failed then evidence",
       {"a"},
       {call("a", false, "Error: x"), call("a", true, "x")},
       {},
       std::nullopt},
      {"empty list and never called",
       {"a", "b"},
       {call("a", true, Value::array())},
       {"a", "b"},
       "not_called"},
      {"ascending whatever the order",
       {"c", "a"},
       {call("c", true, nullptr), call("a", true, "")},
       {"a", "c"},
       "no_evidence"},
      {"other tools ignored", {"a"}, {call("b", true, "x")}, {"a"}, "not_called"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto verdict = evaluate(c.required, c.records);
    EXPECT_EQ(verdict.unsatisfied, c.unsatisfied);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

TEST(Grounding, EvidenceIsAnythingButNullOrAnEmptyTextListOrMap) {
  for (const Value& empty : {Value(nullptr), Value(""), Value::array(), Value::object()}) {
    EXPECT_TRUE(is_empty(empty)) << empty.dump();
  }
  for (const Value& evidence : {Value("  "), Value(0), Value(false), Value{{"k", 1}}}) {
    EXPECT_FALSE(is_empty(evidence)) << evidence.dump();
  }
}

TEST(Grounding, TextsAndReport) {
  EXPECT_EQ(corrective_message({"a", "b"}),
            "Before answering, you must call the required tool(s): a, b.");
  EXPECT_EQ(corrective_message({}), "Before answering, you must call the required tool(s): .");
  EXPECT_TRUE(turn_is_recordable({}, false));
  EXPECT_FALSE(turn_is_recordable({"a"}, false));
  EXPECT_TRUE(turn_is_recordable({"a"}, true));
  EXPECT_EQ(grounding_metadata({"b", "a"}, {"b", "a"}, std::nullopt, false),
            (Value{{"required", {"a", "b"}},
                   {"unsatisfied", {"b", "a"}},
                   {"reason", nullptr},
                   {"refusal", false}}));
}

}  // namespace
}  // namespace korvel::runtime::agent::loops::calling
