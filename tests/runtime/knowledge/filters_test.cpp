#include "korvel/runtime/knowledge/filters.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"

namespace korvel::runtime::knowledge {
namespace {

struct Case {
  const char* metadata;
  const char* filter;
  bool expected;
};

TEST(FilterLanguage, OperatorsAcrossKinds) {
  const std::vector<Case> cases = {
      // absent and empty filters
      {"{}", "null", true},
      {"{}", "{}", true},
      {R"({"a": 1})", "{}", true},
      // literals: equality across number kinds, maps without order, lists by position
      {R"({"n": 1.0})", R"({"n": 1})", true},
      {R"({"n": true})", R"({"n": 1})", true},
      {R"({"n": false})", R"({"n": 0.0})", true},
      {R"({"n": "1"})", R"({"n": 1})", false},
      {R"({"m": {"a": 1, "b": [1, 2]}})", R"({"m": {"b": [1.0, 2], "a": true}})", true},
      {R"({"l": ["a", "b"]})", R"({"l": "a"})", false},
      {R"({"l": ["a", "b"]})", R"({"l": ["b", "a"]})", false},
      {R"({"m": {"eq": 5}})", R"({"m": {"eq": 5}})", true},  // no "eq" operator: a literal map
      {R"({"m": 5})", R"({"m": {"eq": 5}})", false},
      {R"({"m": {}})", R"({"m": {}})", true},
      {R"({"m": 0})", R"({"m": {}})", false},
      {"{}", R"({"status": null})", true},
      {R"({"status": null})", R"({"status": null})", true},
      {R"({"status": "x"})", R"({"status": null})", false},
      // ne
      {"{}", R"({"status": {"ne": "archived"}})", true},
      {"{}", R"({"status": {"ne": null}})", false},
      {R"({"s": 1})", R"({"s": {"ne": "1"}})", true},
      // in / not_in
      {R"({"lang": "eng"})", R"({"lang": {"in": "english"}})", true},
      {R"({"lang": 3})", R"({"lang": {"in": "english"}})", false},
      {R"({"lang": 3})", R"({"lang": {"not_in": "english"}})", true},
      {R"({"x": 5})", R"({"x": {"in": 5}})", false},
      {R"({"x": 5})", R"({"x": {"not_in": 5}})", true},
      {R"({"x": 2.0})", R"({"x": {"in": [1, 2]}})", true},
      {R"({"x": "k"})", R"({"x": {"in": {"k": 0}}})", true},
      {R"({"x": ["k"]})", R"({"x": {"in": {"k": 0}}})", false},
      {R"({"x": ["k"]})", R"({"x": {"not_in": {"k": 0}}})", true},
      {"{}", R"({"x": {"in": [null]}})", true},
      {"{}", R"({"x": {"not_in": [null]}})", false},
      {"{}", R"({"x": {"not_in": [1]}})", true},
      // ordering
      {R"({"year": 2020})", R"({"year": {"gte": 2020, "lt": 2024}})", true},
      {R"({"year": 2023.5})", R"({"year": {"gte": 2020, "lt": 2024}})", true},
      {R"({"year": 2024})", R"({"year": {"gte": 2020, "lt": 2024}})", false},
      {R"({"year": "2021"})", R"({"year": {"gt": 2020}})", false},
      {"{}", R"({"year": {"gt": 2020}})", false},
      {R"({"year": null})", R"({"year": {"lte": 2020}})", false},
      {R"({"b": true})", R"({"b": {"gt": 0}})", true},
      {R"({"s": "abc"})", R"({"s": {"gt": "abb", "lte": "abc"}})", true},
      {R"({"s": "ab"})", R"({"s": {"lt": "abc"}})", true},
      {R"({"l": [1, 2]})", R"({"l": {"lt": [1, 3]}})", true},
      {R"({"l": [1, 2]})", R"({"l": {"gt": [1]}})", true},
      {R"({"l": [1, "a"]})", R"({"l": {"lt": [1, 2]}})", false},
      {R"({"m": {"a": 1}})", R"({"m": {"gt": {"a": 0}}})", false},
      // combinators
      {"{}", R"({"and": []})", true},
      {"{}", R"({"or": []})", false},
      {"{}", R"({"not": {}})", false},
      {R"({"a": 1, "b": 2})", R"({"and": [{"a": 1}, {"b": 2}], "or": [{"a": 9}, {"b": 2}]})", true},
      {R"({"a": 1, "b": 2})", R"({"and": [{"a": 1}], "or": [{"a": 9}]})", false},
      {R"({"a": 1})", R"({"not": {"or": [{"a": 2}, {"not": {"a": 1}}]}})", true},
      {R"({"a": 1})", R"({"or": [{"a": 1}, {"and": 5}]})", true},  // never reached
      {R"({"a": 1})", R"({"and": [{"a": 2}, {"a": 1, "or": []}]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.metadata) + " ~ " + c.filter);
    EXPECT_EQ(matches(json_loads(c.metadata), json_loads(c.filter)), c.expected);
  }
}

TEST(FilterLanguage, MalformedNodes) {
  try {
    matches(json_loads(R"({"year": 1})"), json_loads(R"({"and": [], "year": 1})"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot mix boolean combinator keys (['and']) with plain field keys in the same "
                 "filter dict: ['and', 'year']");
  }
  for (const char* filter : {R"({"and": 5})", R"({"or": [5]})", R"({"not": [1]})", "[1]"}) {
    SCOPED_TRACE(filter);
    EXPECT_THROW(matches(Value::object(), json_loads(filter)), TypeError);
  }
  EXPECT_THROW(matches(Value(3), json_loads(R"({"a": 1})")), TypeError);
  EXPECT_TRUE(matches(Value(3), json_loads("{}")));
  EXPECT_TRUE(is_op_dict(json_loads(R"({"gt": 1, "ne": 2})")));
  EXPECT_FALSE(is_op_dict(json_loads(R"({"gt": 1, "eq": 2})")));
  EXPECT_FALSE(is_op_dict(json_loads("{}")));
}

// Built by moves: copying or parsing a value this deep would itself recurse.
Value nested(Value inner, int depth, const char* key = nullptr) {
  for (int i = 0; i < depth; ++i) {
    Value outer = key ? Value::object() : Value::array();
    if (key) {
      outer[key] = std::move(inner);
    } else {
      outer.push_back(std::move(inner));
    }
    inner = std::move(outer);
  }
  return inner;
}

TEST(FilterLanguage, DeepNestingNeedsNoRecursion) {
  constexpr int depth = 20000;
  EXPECT_FALSE(matches(Value{{"a", 1}}, nested(Value{{"a", 1}}, depth - 1, "not")));
  EXPECT_TRUE(matches(Value{{"a", 1}}, nested(Value{{"a", 1}}, depth, "not")));
  Value metadata = Value::object();
  metadata["v"] = nested(Value(1), depth);
  Value same = Value::object();
  same["v"] = nested(Value(1), depth);
  EXPECT_TRUE(matches(metadata, same));
  Value less = Value::object();
  less["v"]["lt"] = nested(Value(2), depth);
  EXPECT_TRUE(matches(metadata, less));
}

}  // namespace
}  // namespace korvel::runtime::knowledge
