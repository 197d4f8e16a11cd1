#include "korvel/organization/policy/conditions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/organization/policy/internal/condition_cache.hpp"
#include "support/allocation_budget.hpp"

namespace korvel::organization::policy {
namespace {

struct Case {
  std::string condition;
  Value context;
  bool expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition + " over " + c.context.dump());
    EXPECT_EQ(evaluate_condition(c.condition, c.context), c.expected);
  }
}

Value at(const std::string& outer, const std::string& inner, Value value) {
  return Value{{outer, Value{{inner, std::move(value)}}}};
}

TEST(PolicyConditions, TextFieldsReadNumberAndTruthLiteralsAsTheirText) {
  const std::vector<std::string_view> text_fields = {"id", "task.name"};
  struct Row {
    std::string condition;
    Value context;
    bool with_text_fields, without;  // without: the language as ever, a text is no number
  };
  const std::vector<Row> rows = {
      {"id == 42", Value{{"id", "42"}}, true, false},
      {"id != 42", Value{{"id", "42"}}, false, true},
      {"id == 42", Value{{"id", "042"}}, false, false},
      {"id == '42'", Value{{"id", "42"}}, true, true},
      {"id in [41, true, 1.50]", Value{{"id", "True"}}, true, false},
      {"id in [41, true, 1.50]", Value{{"id", "1.5"}}, true, false},
      {"id not_in [41, 42]", Value{{"id", "42"}}, false, true},
      // NaN equals nothing, not even the text it prints as
      {"id == nan", Value{{"id", "nan"}}, false, false},
      {"id != NaN", Value{{"id", "nan"}}, true, true},
      {"id in [nan]", Value{{"id", "nan"}}, false, false},
      {"id == inf", Value{{"id", "inf"}}, true, false},
      // an integral number literal, however written, names the id it equals
      {"id == 42.0", Value{{"id", "42"}}, true, false},
      {"id == 4.2e1", Value{{"id", "42"}}, true, false},
      {"id in [41.0, 42.0]", Value{{"id", "42"}}, true, false},
      {"id != 42.0", Value{{"id", "42"}}, false, true},
      {"id == 42", Value{{"id", "42.0"}}, true, false},  // the text a 42.0 sent becomes
      {"id == -0", Value{{"id", "0"}}, true, false},
      {"id == 0", Value{{"id", "-0"}}, false, false},
      {"id == 42.5", Value{{"id", "42.5"}}, true, false},
      {"id == 42.5", Value{{"id", "42"}}, false, false},
      {"id == 1", Value{{"id", "True"}}, true, false},
      {"id == '42.0'", Value{{"id", "42"}}, false, false},
      // an id past the signed range still names the unsigned literal it prints
      {"id == 18446744073709551615", Value{{"id", "18446744073709551615"}}, true, false},
      {"id in [9223372036854775808]", Value{{"id", "9223372036854775808"}}, true, false},
      {"id != 9223372036854775808", Value{{"id", "9223372036854775808"}}, false, true},
      {"id contains [4]", Value{{"id", "x42"}}, false, false},
      {"id == false", Value{{"id", false}}, true, true},  // a value no maker read: as ever
      {"id in [0, 1]", Value{{"id", 0}}, true, true},
      {"id > 41", Value{{"id", "42"}}, true, true},  // the ordering operators compare numbers
      {"id == 42", Value::object(), false, false},
      {"task.name == 7", at("task", "name", "7"), true, false},
      {"other == 42", Value{{"other", "42"}}, false, false},
      {"other == 42", Value{{"other", 42}}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.condition + " over " + row.context.dump());
    EXPECT_EQ(parse(row.condition, text_fields)(row.context), row.with_text_fields);
    EXPECT_EQ(parse(row.condition)(row.context), row.without);
  }
}

// An id tested against an "in" list of numbers is read once per check, however many options the
// list holds: each reading of this id prints the float it spells (a text too long to be kept in
// place, so one allocation at least), and a check allocates as often at a thousand options as at
// one. Text options beside the numbers are compared with the id as they are.
TEST(PolicyConditions, AnIdRuleReadsTheIdOncePerCheck) {
  const std::vector<std::string_view> text_fields = {"id"};
  const Value context{{"id", std::string(20, '7')}};
  const auto allocations_of = [&](int options, const std::string& texts) {
    std::string list = texts;
    for (int i = 0; i < options; ++i) list += (list.empty() ? "" : ", ") + std::to_string(i);
    const Predicate check = parse("id in [" + list + "]", text_fields);
    bool held = true;
    const long made = test_support::allocations_made_by([&] { held = check(context); });
    EXPECT_FALSE(held);
    return made;
  };
  const long one = allocations_of(1, "");
  EXPECT_GT(one, 0);
  EXPECT_EQ(allocations_of(1000, ""), one);
  EXPECT_EQ(allocations_of(1000, "'x', '7777'"), one);
}

TEST(PolicyConditions, ValuePrintedAsReadsOnlyExactPrintedForms) {
  const std::vector<std::pair<std::string, Value>> printed = {
      {"42", 42},
      {"-7", -7},
      {"1.5", 1.5},
      {"42.0", 42.0},
      {"1e+20", 1e20},
      {"True", true},
      {"False", false},
      {"inf", std::numeric_limits<double>::infinity()},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [text, value] : printed) {
    SCOPED_TRACE(text);
    const std::optional<Value> read = value_printed_as(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dump(), value.dump());
  }
  for (const std::string text : {"042", "-0", "1.50", "4.2e1", "+1", " 42", "true", "x", ""}) {
    EXPECT_FALSE(value_printed_as(text)) << text;
  }
}

TEST(PolicyConditions, WorkedExamples) {
  const Value none = Value::object();
  expect_cases({
      {"agent.role == admin", at("agent", "role", "admin"), true},
      {"agent.role == admin", at("agent", "role", "Admin"), false},
      {"agent.role == 'admin'", at("agent", "role", "admin"), true},
      {"task.priority == 5", at("task", "priority", 5.0), true},
      {"task.priority == 5", at("task", "priority", "5"), false},
      {"task.priority > 3", at("task", "priority", "5"), true},
      {"task.priority > 3", none, false},
      {"task.priority != 3", none, true},
      {"task.priority <= '7'", at("task", "priority", 7), true},
      {"task.urgent == TRUE", at("task", "urgent", true), true},
      {"task.urgent == true", at("task", "urgent", 1), true},
      {"task.owner == null", at("task", "owner", nullptr), false},
      {"task.owner == null", at("task", "owner", "null"), true},
      {"agent.role in [admin, 'team lead']", at("agent", "role", "team lead"), true},
      {"agent.role in admin, owner", at("agent", "role", "owner"), true},
      {"agent.role not_in [guest]", none, true},
      {"agent.skills contains [translation, review]",
       at("agent", "skills", Value::array({"editing", "review"})), true},
      {"agent.skills contains [translation]", at("agent", "skills", "translations"), true},
      {"agent.skills contains [3, translation]", at("agent", "skills", "translation"), false},
      {"agent.skills contains [translation, 3]", at("agent", "skills", "translation"), true},
      {"agent.skills contains [translation]", at("agent", "skills", 7), false},
      {"agent.skills in [translation]", at("agent", "skills", Value::array({"translation"})),
       false},
      {"note == a and b", Value{{"note", "a and b"}}, true},
      {"items.0 == x", Value{{"items", Value::array({"x"})}}, false},
  });
}

TEST(PolicyConditions, LiteralsReadAsTheirKinds) {
  expect_cases({
      {"n == 007", Value{{"n", 7}}, true},
      {"n == 1_000", Value{{"n", 1000}}, true},
      {"n == 5.", Value{{"n", 5}}, true},
      {"n == .5", Value{{"n", 0.5}}, true},
      {"n > 1e308", Value{{"n", 1.0}}, false},
      {"n < inf", Value{{"n", 1e300}}, true},
      {"n == -INF", Value{{"n", -std::numeric_limits<double>::infinity()}}, true},
      {"n == nan", Value{{"n", std::numeric_limits<double>::quiet_NaN()}}, false},
      {"n != nan", Value{{"n", 1}}, true},
      {"n == TRUE", Value{{"n", true}}, true},
      {"n == False", Value{{"n", 0}}, true},
      {"n == null", Value{{"n", "null"}}, true},
      {"n == None", Value{{"n", nullptr}}, false},
      // 2^70 is beyond 64 bits: it reads as a float, equal to the same float.
      {"n == 1180591620717411303424", Value{{"n", 1180591620717411303424.0}}, true},
      {"n > 1180591620717411303424", Value{{"n", std::numeric_limits<std::uint64_t>::max()}},
       false},
      {"n == 18446744073709551615", Value{{"n", std::numeric_limits<std::uint64_t>::max()}}, true},
      {"n == 9223372036854775807", Value{{"n", std::numeric_limits<std::uint64_t>::max()}}, false},
      {"n == '5'", Value{{"n", 5}}, false},
      {"n == \"it's\"", Value{{"n", "it's"}}, true},
      {"n in [ ]", Value{{"n", ""}}, false},
      {"n not_in []", Value{{"n", 1}}, true},
      {"n in a,, ,b", Value{{"n", "b"}}, true},
      {"n in ['a,b']", Value{{"n", "'a"}}, true},
      {"n contains ['a,b']", Value{{"n", "x b'"}}, true},
      {"n contains []", Value{{"n", "abc"}}, false},
      {"n contains ['']", Value{{"n", "abc"}}, true},
      {"n contains [k]", Value{{"n", Value{{"k", 1}}}}, true},
      {"n contains [1, k]", Value{{"n", Value{{"k", 1}}}}, true},
      {"n contains [1]", Value{{"n", Value::array({true})}}, true},
      {"a..b == 1", Value{{"a", Value{{"", Value{{"b", 1}}}}}}, true},
  });
}

TEST(PolicyConditions, EmptyConditionHoldsForAnyContext) {
  for (const auto& context : {Value::object(), Value(3), Value()}) {
    EXPECT_TRUE(evaluate_condition("", context));
    EXPECT_TRUE(evaluate_condition(" \t\n", context));
  }
}

TEST(PolicyConditions, RefusesWithQuotedForms) {
  struct Refusal {
    std::string condition;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"a ==", "malformed policy condition: 'a =='"},
      {"  a==b ", "malformed policy condition: 'a==b'"},
      {"a", "malformed policy condition: 'a'"},
      {"a ~ b", "unknown operator '~' in condition: 'a ~ b'"},
      {"a IN b", "unknown operator 'IN' in condition: 'a IN b'"},
      {"a not in b", "unknown operator 'not' in condition: 'a not in b'"},
      {"it's ~ b", "unknown operator '~' in condition: \"it's ~ b\""},
      {"a\t=~ b", "unknown operator '=~' in condition: 'a\\t=~ b'"},
      {"a == b\xff",
       "policy condition is not valid UTF-8: 'utf-8' codec can't decode byte 0xff in "
       "position 6: invalid start byte"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.condition);
    try {
      parse(r.condition);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
      EXPECT_EQ(error.class_name(), "PolicyError");
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
}

TEST(PolicyConditions, NumbersCompareExactlyAcrossIntegersAndFloats) {
  const Value above = Value{{"x", 9007199254740993}};  // 2^53 + 1: no float holds it
  const Value float_two_53 = Value{{"x", 9007199254740992.0}};
  const Value top = Value{{"x", std::numeric_limits<std::int64_t>::max()}};
  expect_cases({
      {"x == 9007199254740992.0", above, false},
      {"x != 9007199254740992.0", above, true},
      {"x in [9007199254740992.0]", above, false},
      {"x not_in [9007199254740992.0]", above, true},
      {"x contains [9007199254740992.0]", Value{{"x", Value::array({9007199254740993})}}, false},
      {"x > 9007199254740992.0", above, true},
      {"x <= 9007199254740992.0", above, false},
      {"x >= 9007199254740993", float_two_53, false},
      {"x < 9007199254740993", float_two_53, true},
      {"x > 9223372036854775806", top, true},
      {"x > 9223372036854775807", Value{{"x", std::numeric_limits<std::uint64_t>::max()}}, true},
      {"x < -9223372036854775808", Value{{"x", std::numeric_limits<std::uint64_t>::max()}}, false},
      {"x >= 1.5", Value{{"x", 1}}, false},
      {"x > 0.5", Value{{"x", true}}, true},
      {"x == 1.0", Value{{"x", true}}, true},
      {"x > '3'", Value{{"x", 5}}, true},
      {"x < 2", Value{{"x", "1.5"}}, true},
      {"x > nan", Value{{"x", 1}}, false},
      {"x <= nan", Value{{"x", 1}}, false},
  });
}

TEST(PolicyConditions, ContainsFindsAPeriodicNeedleInLinearTime) {
  // The naive search compares most of the needle at every position: hundreds of billions of
  // steps here, against about a million for a linear one.
  const std::string text(800'000, 'a');
  std::string needle(400'000, 'a');
  EXPECT_TRUE(evaluate_condition("x contains [" + needle + "]", Value{{"x", text}}));
  needle += 'b';
  EXPECT_FALSE(evaluate_condition("x contains [" + needle + "]", Value{{"x", text}}));
}

TEST(PolicyConditions, TheCacheOfCompiledConditionsIsBoundedInBytes) {
  const auto long_condition = [](int i, std::size_t size) {
    return "k" + std::to_string(i) + " == " + std::string(size, 'v');
  };
  const auto before = internal::condition_cache_usage();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(evaluate_condition(long_condition(i, 300'000), Value::object()));
  }
  EXPECT_EQ(internal::condition_cache_usage().entries, before.entries);  // too large to keep
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(evaluate_condition(long_condition(i, 100'000), Value::object()));
  }
  const auto usage = internal::condition_cache_usage();
  EXPECT_LE(usage.bytes, internal::CONDITION_CACHE_MAX_BYTES);
  EXPECT_GE(usage.bytes, internal::CONDITION_CACHE_MAX_BYTES / 2);  // the recent ones are kept
}

TEST(PolicyConditions, PredicateKeepsWhitespaceInsideTheValue) {
  Predicate predicate = parse("title   ==   two  words  ");
  EXPECT_TRUE(predicate(Value{{"title", "two  words"}}));
  EXPECT_FALSE(predicate(Value{{"title", "two words"}}));
}

// evaluate_condition keeps recently compiled texts: each answer must still come from the context
// it is given, after many other texts have pushed the first ones out, and a text that does not
// compile must raise every time.
TEST(PolicyConditions, RepeatedEvaluationAnswersEachContext) {
  constexpr int kTexts = 1000;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kTexts; ++i) {
      const std::string condition = "n >= " + std::to_string(i);
      SCOPED_TRACE(condition);
      EXPECT_TRUE(evaluate_condition(condition, Value{{"n", i}}));
      EXPECT_FALSE(evaluate_condition(condition, Value{{"n", i - 1}}));
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(evaluate_condition("a ~ b", Value::object()), PolicyError);
  }
}

}  // namespace
}  // namespace korvel::organization::policy
