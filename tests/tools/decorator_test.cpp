#include "korvel/tools/decorator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/tools/schema.hpp"

namespace korvel::tools {
namespace {

using Kind = TypeDescriptor::Kind;

std::string schema_error(const std::vector<ParameterInfo>& params) {
  try {
    build_input_schema(params);
  } catch (const ToolSchemaError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(InputSchema, DerivesFragmentsFromDeclaredTypes) {
  EXPECT_EQ(build_input_schema({}), (Value{{"type", "object"}, {"properties", Value::object()}}));
  const Value schema = build_input_schema({
      {.name = "a", .type = describe_type<std::string>()},
      {.name = "b", .type = describe_type<int>(), .default_ = 3},
      {.name = "c",
       .type = describe_type<std::optional<std::vector<std::string>>>(),
       .default_ = nullptr},
      {.name = "d", .type = describe_type<std::optional<bool>>()},
      {.name = "e", .type = describe_type<std::vector<std::vector<std::int64_t>>>()},
      {.name = "f", .type = describe_type<std::map<std::string, std::tuple<int>>>()},
      {.name = "g", .type = describe_type<std::vector<std::optional<double>>>()},
  });
  EXPECT_EQ(schema.dump(), Value::parse(R"({"type": "object", "properties": {
      "a": {"type": "string"}, "b": {"type": "integer", "default": 3},
      "c": {"type": "array", "items": {"type": "string"}, "default": null},
      "d": {"type": "boolean"},
      "e": {"type": "array", "items": {"type": "array", "items": {"type": "integer"}}},
      "f": {"type": "object"}, "g": {"type": "array", "items": {"type": "number"}}},
      "required": ["a", "d", "e", "f", "g"]})")
                               .dump());
}

TEST(InputSchema, RefusalMessages) {
  const std::string unsupported =
      " (supported: str, int, float, bool, list, dict, list[X], dict[...], X | None)";
  struct Case {
    std::vector<ParameterInfo> params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{.name = "u", .type = describe_type<std::variant<int, std::string>>()}},
       "parameter 'u': unions other than 'X | None' are not supported"},
      {{{.name = "u", .type = describe_type<std::variant<int, std::string, std::monostate>>()}},
       "parameter 'u': unions other than 'X | None' are not supported"},
      {{{.name = "l", .type = describe_type<std::vector<std::variant<int, std::string>>>()}},
       "parameter 'l': unions other than 'X | None' are not supported"},
      {{{.name = "t", .type = describe_type<std::tuple<int>>()}},
       "parameter 't': unsupported annotation tuple" + unsupported},
      {{{.name = "n", .type = describe_type<std::monostate>()}},
       "parameter 'n': unsupported annotation None" + unsupported},
      {{{.name = "v", .kind = ParameterInfo::Kind::VAR_NAMED}},
       "parameter 'v': *args/**kwargs are not supported"},
      {{{.name = "self"}, {.name = "v", .kind = ParameterInfo::Kind::VAR_POSITIONAL}},
       "parameter 'self': missing type annotation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(schema_error(c.params), c.message);
  }
}

TEST(InputSchema, DefaultsNeverLeakBetweenFragments) {
  const Value schema =
      build_input_schema({{.name = "a", .type = describe_type<int>(), .default_ = 1},
                          {.name = "b", .type = describe_type<int>()}});
  EXPECT_FALSE(schema["properties"]["b"].contains("default"));
}

TEST(MakeTool, NamesDescribesAndRunsTheFunction) {
  auto add = make_tool([](int a, int b) { return a + b; },
                       {.name = "add", .doc = "\n\n  Adds two integers.\n\nDetails."},
                       {param("a"), param("b", {.default_ = 3})});
  EXPECT_EQ(add->name(), "add");
  EXPECT_EQ(add->description(), "Adds two integers.");
  EXPECT_EQ(add->class_name(), "add_FunctionTool");
  EXPECT_FALSE(add->required());
  EXPECT_EQ(add->input_schema()["required"], Value::array({"a"}));
  EXPECT_EQ(async::run(add->execute(Value{{"a", 2}})), 5);
  EXPECT_EQ(async::run(add->execute(Value{{"a", 2}, {"b", 10}})), 12);

  auto later = make_tool(
      [](std::string s) -> async::Task<std::string> { co_return s + "!"; },
      {.name = "shout", .description = "Explicit wins", .doc = "ignored", .required = true},
      {param("s")});
  EXPECT_EQ(later->description(), "Explicit wins");
  EXPECT_TRUE(later->required());
  EXPECT_EQ(async::run(later->execute(Value{{"s", "hi"}})), "hi!");

  auto none = make_tool([] { return 7; }, {.name = "seven", .doc = "Seven."}, {});
  EXPECT_EQ(async::run(none->execute(Value::object())), 7);
}

TEST(MakeTool, RefusesBadArgumentsBeforeTheBody) {
  int calls = 0;
  auto tool = make_tool(
      [&calls](int a) {
        ++calls;
        return a;
      },
      {.name = "t", .doc = "T."}, {param("a")});
  for (const Value& arguments : {Value{{"a", 1}, {"zz", 2}}, Value::object(), Value{{"a", "x"}}}) {
    SCOPED_TRACE(arguments.dump());
    EXPECT_THROW(async::run(tool->execute(arguments)), TypeError);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(async::run(FunctionTool().execute(Value::object())), TypeError);
}

TEST(MakeTool, RefusesAtCreation) {
  auto message = [](auto make) -> std::string {
    try {
      make();
    } catch (const ToolSchemaError& e) {
      return e.what();
    }
    return "accepted";
  };
  // The description is checked before the signature, and names the tool.
  EXPECT_EQ(message([] {
              make_tool([](std::tuple<int>) { return 1; }, {.name = "x", .doc = "\n \n"},
                        {param("t")});
            }),
            "tool 'x': description required (add a docstring or pass description=)");
  EXPECT_EQ(message([] {
              make_tool([](std::tuple<int>) { return 1; }, {.name = "x", .doc = "X."},
                        {param("t")});
            }).substr(0, 40),
            "parameter 't': unsupported annotation tu");
  EXPECT_EQ(message([] { make_tool([](int) { return 1; }, {.name = "x", .doc = "X."}, {}); }),
            "tool 'x': 0 parameter names given for a function of 1");
  EXPECT_TRUE((std::is_base_of_v<TypeError, ToolSchemaError>));
}

}  // namespace
}  // namespace korvel::tools
