#include "korvel/tools/validators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"

namespace korvel::tools {
namespace {

TEST(SchemaValidator, MessagesInCheckOrder) {
  const Value typed = Value::parse(R"({"properties": {
      "n": {"type": "integer"}, "x": {"type": "number"}, "b": {"type": "boolean"},
      "tags": {"type": "array", "items": {"type": "string"}},
      "grid": {"type": "array", "items": {"type": "array", "items": {"type": "integer"}}},
      "any": {"type": "null"}, "multi": {"type": ["string", "null"]}},
      "required": ["n"]})");
  const Value required_ba = Value::parse(R"({"properties": {"a": {}, "b": {}},
      "required": ["b", "a", "Z"]})");
  struct Case {
    std::string label;
    Value schema;
    Value arguments;
    bool strict;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"no properties accepts anything", Value{{"type", "object"}}, Value::array({1}), true, ""},
      {"absent arguments are an empty map", typed, nullptr, true,
       "missing required argument(s): n"},
      {"list arguments", Value{{"properties", Value::object()}}, Value::array({1}), true,
       "arguments must be an object, got list"},
      {"empty properties, nothing said", Value{{"properties", Value::object()}}, Value{{"q", 1}},
       true, ""},
      {"missing sorted by code", required_ba, Value{{"zz", 1}}, true,
       "missing required argument(s): Z, a, b"},
      {"unknown sorted", typed, Value{{"n", 1}, {"z", 1}, {"y", 1}}, true,
       "unknown argument(s): y, z"},
      {"unknown allowed when not strict", typed, Value{{"n", 1}, {"z", 1}}, false, ""},
      {"integer is not bool", typed, Value{{"n", true}}, true,
       "argument 'n' must be integer, got bool"},
      {"integer is not float", typed, Value{{"n", 2.0}}, true,
       "argument 'n' must be integer, got float"},
      {"number takes int", typed, Value{{"n", 1}, {"x", 2}}, true, ""},
      {"number is not bool", typed, Value{{"n", 1}, {"x", true}}, true,
       "argument 'x' must be number, got bool"},
      {"item names", typed, Value{{"n", 1}, {"tags", Value::array({"a", 1})}}, true,
       "argument 'tags[1]' must be string, got int"},
      {"nested item names", typed,
       Value{{"n", 1}, {"grid", Value::array({Value::array({1, "x"})})}}, true,
       "argument 'grid[0][1]' must be integer, got str"},
      {"unknown type names match anything", typed, Value{{"n", 1}, {"any", 1}, {"multi", 2}}, true,
       ""},
      {"first wrong argument in call order", typed, Value{{"b", 1}, {"n", "x"}}, true,
       "argument 'b' must be boolean, got int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ValidationResult result =
        SchemaValidator({.strict = c.strict}).check(c.arguments, c.schema);
    if (c.error.empty()) {
      EXPECT_EQ(result, ValidationResult{.valid = true});
    } else {
      EXPECT_EQ(result,
                (ValidationResult{
                    .valid = false, .error = c.error, .error_code = "TOOL_ARGUMENT_SCHEMA"}));
    }
  }
}

TEST(SchemaValidator, AdditionalPropertiesOverridesStrict) {
  struct Case {
    Value additional;
    bool strict;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{false, false, false},
                                         {true, true, true},
                                         {Value::object(), false, false},
                                         {Value{{"type", "string"}}, true, true}}) {
    SCOPED_TRACE(c.additional.dump());
    const Value schema{{"properties", Value{{"a", Value::object()}}},
                       {"additionalProperties", c.additional}};
    EXPECT_EQ(SchemaValidator({.strict = c.strict}).check(Value{{"z", 1}}, schema).valid,
              c.accepted);
  }
  core::ToolCall call{.id = "1", .name = "t", .arguments = Value{{"z", 1}}};
  ToolDescriptor descriptor{.name = "t", .input_schema = Value{{"properties", Value::object()}}};
  EXPECT_TRUE(async::run(SchemaValidator().validate(call, descriptor, nullptr)).valid);
}

}  // namespace
}  // namespace korvel::tools
