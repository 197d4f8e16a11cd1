#include "korvel/host/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {
namespace {

Value sample_document() {
  Value doc = Value::object();
  doc["name"] = "é 中 \U0001F600";
  doc["n"] = Value::array({1, 2.5, nullptr, true});
  doc["empty"] = Value::object();
  doc["list"] = Value::array();
  doc["nan"] = std::nan("");
  doc["z"] = Value{{"b", -0.0}, {"a", 1e16}};
  return doc;
}

TEST(JsonDumps, MatchesTheHostLayoutForEachOptionCombination) {
  struct Case {
    const char* label;
    JsonDumpOptions options;
    std::string expected;
  };
  const Case cases[] = {
      {"defaults",
       {},
       R"({"name": "\u00e9 \u4e2d \ud83d\ude00", "n": [1, 2.5, null, true], "empty": {}, "list": [], "nan": NaN, "z": {"b": -0.0, "a": 1e+16}})"},
      {"not ascii",
       {.ensure_ascii = false},
       R"({"name": "é 中 😀", "n": [1, 2.5, null, true], "empty": {}, "list": [], "nan": NaN, "z": {"b": -0.0, "a": 1e+16}})"},
      {"sorted",
       {.sort_keys = true},
       R"({"empty": {}, "list": [], "n": [1, 2.5, null, true], "name": "\u00e9 \u4e2d \ud83d\ude00", "nan": NaN, "z": {"a": 1e+16, "b": -0.0}})"},
      {"indent 2",
       {.indent = 2},
       "{\n  \"name\": \"\\u00e9 \\u4e2d \\ud83d\\ude00\",\n  \"n\": [\n    1,\n    2.5,\n    "
       "null,\n"
       "    true\n  ],\n  \"empty\": {},\n  \"list\": [],\n  \"nan\": NaN,\n  \"z\": {\n"
       "    \"b\": -0.0,\n    \"a\": 1e+16\n  }\n}"},
      {"indent 0",
       {.indent = 0},
       "{\n\"name\": \"\\u00e9 \\u4e2d \\ud83d\\ude00\",\n\"n\": [\n1,\n2.5,\nnull,\ntrue\n],\n"
       "\"empty\": {},\n\"list\": [],\n\"nan\": NaN,\n\"z\": {\n\"b\": -0.0,\n\"a\": 1e+16\n}\n}"},
      {"indent, sorted, not ascii",
       {.indent = 2, .sort_keys = true, .ensure_ascii = false},
       "{\n  \"empty\": {},\n  \"list\": [],\n  \"n\": [\n    1,\n    2.5,\n    null,\n    true\n"
       "  ],\n  \"name\": \"é 中 😀\",\n  \"nan\": NaN,\n  \"z\": {\n    \"a\": 1e+16,\n"
       "    \"b\": -0.0\n  }\n}"},
      {"compact",
       {.separators = JsonSeparators{",", ":"}},
       R"({"name":"\u00e9 \u4e2d \ud83d\ude00","n":[1,2.5,null,true],"empty":{},"list":[],"nan":NaN,"z":{"b":-0.0,"a":1e+16}})"},
      {"indent with own separators",
       {.indent = 4, .separators = JsonSeparators{", ", " = "}},
       "{\n    \"name\" = \"\\u00e9 \\u4e2d \\ud83d\\ude00\", \n    \"n\" = [\n        1, \n"
       "        2.5, \n        null, \n        true\n    ], \n    \"empty\" = {}, \n"
       "    \"list\" = [], \n    \"nan\" = NaN, \n    \"z\" = {\n        \"b\" = -0.0, \n"
       "        \"a\" = 1e+16\n    }\n}"},
  };
  const Value doc = sample_document();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(json_dumps(doc, c.options), c.expected);
  }
}

TEST(JsonDumps, EscapesAndNumbersAsTheHostWritesThem) {
  using namespace std::string_literals;
  const std::string text = "\x7f\x00\x1f\"\\\n\r\t\b\f/\u2028"s;
  const std::string with_lone_surrogate = text + "\xED\xA0\x80";
  EXPECT_EQ(json_dumps(with_lone_surrogate), R"("\u007f\u0000\u001f\"\\\n\r\t\b\f/\u2028\ud800")");
  EXPECT_EQ(json_dumps(text, {.ensure_ascii = false}),
            "\"\x7f\\u0000\\u001f\\\"\\\\\\n\\r\\t\\b\\f/\u2028\"");
  const Value numbers = Value::array(
      {1e-05, 0.0001, 123456789012345678.0, 1e+16, std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()});
  EXPECT_EQ(json_dumps(numbers),
            "[1e-05, 0.0001, 1.2345678901234568e+17, 1e+16, Infinity, -Infinity, "
            "9223372036854775807, -9223372036854775808, 18446744073709551615]");
}

TEST(JsonDumps, RefusesWhatJsonCannotHold) {
  try {
    json_dumps(Value::array({1, std::nan("")}), {.allow_nan = false});
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
  }
  EXPECT_THROW(json_dumps(std::numeric_limits<double>::infinity(), {.allow_nan = false}),
               ValueError);
  EXPECT_EQ(json_dumps(1.5, {.allow_nan = false}), "1.5");
  EXPECT_THROW(json_dumps(Value::binary({1})), TypeError);
  EXPECT_THROW(json_dumps("bad \xff byte"), ValueError);
  EXPECT_THROW(json_dumps("bad \xff byte", {.ensure_ascii = false}), ValueError);
  // A negative indent writes as 0 does.
  EXPECT_EQ(json_dumps(Value{{"a", {1}}}, {.indent = -3}), "{\n\"a\": [\n1\n]\n}");
}

// `levels` lists inside each other around 1, or maps under "k" when `maps`.
Value nested_value(size_t levels, bool maps) {
  Value deep = 1;
  for (size_t i = 0; i < levels; ++i) {
    Value outer = maps ? Value::object() : Value::array();
    if (maps) {
      outer["k"] = std::move(deep);
    } else {
      outer.push_back(std::move(deep));
    }
    deep = std::move(outer);
  }
  return deep;
}

TEST(JsonDumps, WritesNoDeeperThanItsReaderReadsAndNeverExhaustsTheStack) {
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps ? "maps" : "lists");
    const Value deepest = nested_value(1000, maps);
    EXPECT_EQ(json_loads(json_dumps(deepest)), deepest);
    try {
      json_dumps(nested_value(1001, maps));
      FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "Nesting deeper than the limit of 1000 levels cannot be written "
                   "(JsonDumpOptions::max_depth)");
    }
    // Far deeper than a recursive writer's stack holds, with and without indentation.
    const Value abyss = nested_value(100'000, maps);
    EXPECT_THROW(json_dumps(abyss), ValueError);
    EXPECT_THROW(json_dumps(abyss, {.indent = 2, .sort_keys = true}), ValueError);
    EXPECT_EQ(json_dumps(nested_value(2, maps), {.max_depth = 2}),
              maps ? R"({"k": {"k": 1}})" : "[[1]]");
    EXPECT_THROW(json_dumps(nested_value(3, maps), {.max_depth = 2}), ValueError);
  }
}

TEST(JsonLoads, ReadsWhatTheHostReads) {
  struct Case {
    std::string text;
    std::string expected_repr;
  };
  const Case cases[] = {
      {R"({"a": [1, 2.5, "x\u00e9\ud83d\ude00", null, true, false, {"b": {}}, []]})",
       "{'a': [1, 2.5, 'xé\U0001F600', None, True, False, {'b': {}}, []]}"},
      {"[NaN, Infinity, -Infinity, 1E400, -1e-400, 5e-324, 2e-324, 3e-324]",
       "[nan, inf, -inf, inf, -0.0, 5e-324, 0.0, 5e-324]"},
      {"[-0, -0.0, 0.1, 1e5, 1E+2, 12.5e-3, 1e16]",
       "[0, -0.0, 0.1, 100000.0, 100.0, 0.0125, 1e+16]"},
      {"[9223372036854775807, -9223372036854775808, 18446744073709551615]",
       "[9223372036854775807, -9223372036854775808, 18446744073709551615]"},
      {"[18446744073709551616, -9223372036854775809]",
       "[1.8446744073709552e+19, -9.223372036854776e+18]"},
      {"\t\n\r [ \"\\\"\\\\\\/\\b\\f\\n\\r\\t\" ] \n", R"(['"\\/\x08\x0c\n\r\t'])"},
      {R"(["\ud800", "\ude00\ud83d", "\ud83dx", "\uD83D\uDE00"])",
       R"(['\ud800', '\ude00\ud83d', '\ud83dx', '😀'])"},
      {"\"\x7f é\"", R"('\x7f é')"},
      {R"({"a": 1, "b": 2, "a": 3})", "{'a': 3, 'b': 2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repr(json_loads(c.text)), c.expected_repr);
  }
  EXPECT_TRUE(json_loads("1").is_number_integer());
  EXPECT_TRUE(json_loads("1.0").is_number_float());
}

TEST(JsonLoads, DuplicateKeysInLargeMapsKeepFirstPlaceAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k3\": \"again\", \"k39\": \"last\", \"new\": 0}";
  const Value map = json_loads(text);
  ASSERT_EQ(map.size(), 41u);
  const auto& entries = map.get_ref<const Value::object_t&>();
  EXPECT_EQ(entries.begin()[3].first, "k3");
  EXPECT_EQ(entries.begin()[3].second, "again");
  EXPECT_EQ(entries.begin()[39].second, "last");
  EXPECT_EQ(entries.back().first, "new");
}

TEST(JsonLoads, RoundTripsThroughJsonDumps) {
  const std::string text =
      R"({"a": [1, 2.5, "x\u00e9\ud800", null], "b": {"c": NaN, "d": -Infinity}, "e": 1e-07})";
  EXPECT_EQ(json_dumps(json_loads(text)), text);

  // Output far beyond the writer's first buffers, and one string larger than any of them.
  Value big = Value::array();
  for (int i = 0; i < 3'000; ++i) {
    big.push_back(Value{{"i", i}, {"s", "é \"" + std::to_string(i)}});
  }
  big.push_back(std::string(70'000, 'x') + "\n");
  big.push_back(std::string(4'094, 'x') + "\U0001F600é\"");  // straddles the writer's segments
  for (const auto& options :
       {JsonDumpOptions{}, JsonDumpOptions{.indent = 1, .ensure_ascii = false}}) {
    const std::string written = json_dumps(big, options);
    EXPECT_TRUE(value_equal(json_loads(written), big));
    EXPECT_EQ(json_dumps(json_loads(written), options), written);
  }
  // Texts that end just before, at and just after the end of the writer's built-in first chunk.
  for (std::size_t size = 250; size <= 262; ++size) {
    const std::string text(size, 'x');
    EXPECT_EQ(json_dumps(Value::array({text})), "[\"" + text + "\"]");
  }
}

TEST(JsonLoads, ReportsBadTextWithTheHostMessagesAndPositions) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {" ", "Expecting value: line 1 column 2 (char 1)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a":1,})",
       "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{a:1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {R"({"a":1)", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"[1.]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"x\\\"", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {R"("\q")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {R"("\u1234)", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {R"("ab\ud83d\u12")", "Invalid \\uXXXX escape: line 1 column 11 (char 10)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"-Inf", "Expecting value: line 1 column 1 (char 0)"},
      {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
      {".5", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,\n  x]", "Expecting value: line 2 column 3 (char 6)"},
      {"[\"é\",\n \"中\" x]", "Expecting ',' delimiter: line 2 column 6 (char 11)"},
      {"\xC2\xA0"
       "1",
       "Expecting value: line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"[\"ok\", \"bad \xff\"]", "Invalid UTF-8 byte 0xff at: line 1 column 13 (char 12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json_loads(c.text);
      ADD_FAILURE() << "expected JsonDecodeError";
    } catch (const JsonDecodeError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.class_name(), "JSONDecodeError");
    }
  }
  try {
    json_loads("[\n  1,\n  ]");
    FAIL() << "expected JsonDecodeError";
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(e.msg(), "Expecting value");
    EXPECT_EQ(e.position(), 9u);
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 3u);
  }
}

TEST(JsonLoads, RefusesTextBeyondItsLimitsInsteadOfCrashing) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(json_loads(nested(1000)).size(), 1u);
  try {
    json_loads(nested(1001));
    FAIL() << "expected JsonDecodeError";
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(e.message(),
              "Nesting deeper than the limit of 1000 levels (JsonLoadOptions::max_depth): "
              "line 1 column 1001 (char 1000)");
  }
  // Far deeper than any thread stack allows for a recursive reader.
  EXPECT_THROW(json_loads(std::string(1'000'000, '{')), JsonDecodeError);
  EXPECT_THROW(json_loads(std::string(1'000'000, '[')), JsonDecodeError);
  EXPECT_EQ(json_loads(nested(5000), {.max_depth = 5000}).size(), 1u);
  EXPECT_THROW(json_loads(R"({"a": [1]})", {.max_depth = 1}), JsonDecodeError);
  EXPECT_EQ(json_loads("3", {.max_depth = 0}), 3);

  EXPECT_EQ(json_loads("[1, 2]", {.max_bytes = 6}).size(), 2u);
  try {
    json_loads("[1, 2] ", {.max_bytes = 6});
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "JSON text of 7 bytes exceeds the limit of 6 bytes (JsonLoadOptions::max_bytes)");
  }
}

}  // namespace
}  // namespace korvel::host
