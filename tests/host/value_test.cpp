#include "korvel/host/value.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "support/allocation_budget.hpp"

namespace korvel::host {
namespace {

using test_support::allocation_budget;
using test_support::bytes_allocated_by;

// Where tests put the size of what they write, so that the writing is kept.
volatile size_t written_size = 0;

TEST(Value, TruthinessFollowsTheHostRules) {
  const Value falsy[] = {
      nullptr, false, 0, 0u, 0.0, -0.0, "", Value::array(), Value::object(), Value::binary({})};
  for (const auto& v : falsy) {
    SCOPED_TRACE(v.dump());
    EXPECT_FALSE(truthy(v));
  }
  const Value truthy_values[] = {true,
                                 1,
                                 -1,
                                 0.5,
                                 std::nan(""),
                                 "0",
                                 " ",
                                 Value::array({0}),
                                 Value{{"k", nullptr}},
                                 Value::binary({0})};
  for (const auto& v : truthy_values) {
    SCOPED_TRACE(v.dump());
    EXPECT_TRUE(truthy(v));
  }
}

TEST(Value, NumberKindsKeepBoolOutAndIntegerApartFromFloat) {
  EXPECT_TRUE(is_int(3));
  EXPECT_TRUE(is_int(std::numeric_limits<uint64_t>::max()));
  EXPECT_FALSE(is_int(3.0));
  EXPECT_FALSE(is_int(true));
  EXPECT_TRUE(is_float(3.0));
  EXPECT_FALSE(is_float(3));
  EXPECT_TRUE(is_number(3));
  EXPECT_TRUE(is_number(3.0));
  EXPECT_FALSE(is_number(false));
  EXPECT_FALSE(is_number("3"));
}

TEST(Value, AccessorsReturnTypedValuesOrRaiseClearErrors) {
  const Value map = {{"name", "Ann"}, {"n", 3}, {"x", 1.5}, {"ok", true}, {"big", UINT64_MAX}};
  EXPECT_EQ(as_string(at_key(map, "name")), "Ann");
  EXPECT_EQ(as_int(at_key(map, "n")), 3);
  EXPECT_EQ(as_float(at_key(map, "n")), 3.0);  // an integer is accepted as a float
  EXPECT_EQ(as_float(at_key(map, "x")), 1.5);
  EXPECT_TRUE(as_bool(at_key(map, "ok")));
  EXPECT_EQ(find_key(map, "missing"), nullptr);
  EXPECT_EQ(find_key(map, "n"), &map["n"]);

  try {
    at_key(map, "missing");
    FAIL() << "expected KeyError";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'missing'");
  }
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const Case type_errors[] = {
      {[&] { at_key(Value::array(), "k"); }, "expected dict, got list"},
      {[&] { as_string(map["n"]); }, "expected str, got int"},
      {[&] { as_int(map["x"]); }, "expected int, got float"},
      {[&] { as_int(map["ok"]); }, "expected int, got bool"},
      {[&] { as_float(map["ok"]); }, "expected float, got bool"},
      {[&] { as_float(map["name"]); }, "expected float, got str"},
      {[&] { as_bool(map["n"]); }, "expected bool, got int"},
      {[&] { as_string(Value()); }, "expected str, got NoneType"},
  };
  for (const auto& c : type_errors) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "expected TypeError";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(as_int(map["big"]), ValueError);
}

TEST(Value, EqualityIgnoresMapOrderAndComparesNumbersByValue) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {Value::parse(R"({"a": 1, "b": [1, {"c": 2, "d": 3}]})"),
       Value::parse(R"({"b": [1, {"d": 3, "c": 2}], "a": 1})"), true},
      {Value::parse(R"({"a": 1})"), Value::parse(R"({"a": 1, "b": 2})"), false},
      {Value::parse(R"({"a": 1, "b": 2})"), Value::parse(R"({"a": 1, "c": 2})"), false},
      {Value::parse("[1, 2]"), Value::parse("[2, 1]"), false},
      {1, 1.0, true},
      {Value::parse("[1, {\"x\": 2}]"), Value::parse("[1.0, {\"x\": 2.0}]"), true},
      {1, 1.5, false},
      {true, 1, false},
      {false, 0.0, false},
      {true, true, true},
      {-1, UINT64_MAX, false},
      {5, 5u, true},
      {UINT64_MAX, 0x1p64, false},
      {INT64_MIN, -0x1p63, true},
      {9007199254740993, 9007199254740992.0, false},  // 2^53 + 1 is not the float 2^53
      {std::nan(""), std::nan(""), false},
      {nullptr, nullptr, true},
      {nullptr, 0, false},
      {"a", "a", true},
      {"1", 1, false},
      {Value::binary({1, 2}), Value::binary({1, 2}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(value_equal(c.a, c.b), c.equal);
    EXPECT_EQ(value_equal(c.b, c.a), c.equal);
  }
}

TEST(Value, EqualityIsInOrderAndCrossKindForNumbers) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  Value discarded;
  discarded = Value(Value::value_t::discarded);
  const Case cases[] = {
      {1, 1.0, true},
      {1u, 1, true},
      {UINT64_MAX, -1, true},  // compared as int64, as nlohmann does
      {0.5, 0.5, true},
      {std::nan(""), std::nan(""), false},
      {true, 1, false},
      {nullptr, nullptr, true},
      {discarded, discarded, false},
      {"a", "a", true},
      {"a", "b", false},
      {Value::binary({1, 2}), Value::binary({1, 2}), true},
      {Value::binary({1, 2}, 3), Value::binary({1, 2}), false},
      {Value{{"a", 1}, {"b", 2}}, Value{{"a", 1.0}, {"b", 2u}}, true},
      {Value{{"a", 1}, {"b", 2}}, Value{{"b", 2}, {"a", 1}}, false},  // order counts
      {Value{{"a", 1}}, Value{{"b", 1}}, false},
      {Value{{"a", {1, {2}}}}, Value{{"a", {1, {2}}}}, true},
      {Value{{"a", {1, {2}}}}, Value{{"a", {1, {3}}}}, false},
      {Value::array({1, 2}), Value::array({1, 2, 3}), false},
      {Value::array(), Value::object(), false},
      {Value::array({std::nan("")}), Value::array({std::nan("")}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(Value, CopiesWholeAtAnyDepth) {
  const Value mixed = {
      {"b", {1, 2.5, {{"z", nullptr}, {"a", true}}}}, {"a", "text"}, {"e", Value::array()}};
  const Value copy = mixed;
  EXPECT_EQ(copy.dump(), mixed.dump());  // key order kept too
  Value assigned;
  assigned = mixed;
  EXPECT_EQ(assigned.dump(), mixed.dump());

  // Far deeper than a recursive copy survives.
  Value deep = "leaf";
  for (int i = 0; i < 100'000; ++i) {
    Value outer = i % 2 == 0 ? Value::object() : Value::array();
    if (outer.is_object()) {
      outer["k"] = std::move(deep);
    } else {
      outer.push_back(std::move(deep));
    }
    deep = std::move(outer);
  }
  const Value deep_copy = deep;
  const Value* original = &deep;
  const Value* copied = &deep_copy;
  int levels = 0;
  while (original->is_structured()) {
    ASSERT_EQ(copied->type(), original->type());
    ASSERT_EQ(copied->size(), 1u);
    ASSERT_NE(copied, original);
    original = original->is_object() ? &original->front() : &original->at(0);
    copied = copied->is_object() ? &copied->front() : &copied->at(0);
    ++levels;
  }
  EXPECT_EQ(levels, 100'000);
  EXPECT_EQ(*copied, "leaf");
}

// A copy that runs out of memory part-way leaves nothing behind: the copy constructor ends the
// items it copied, since no destructor runs for an object whose constructor threw. Every
// allocation of the copy fails in turn.
TEST(Value, ACopyThatRunsOutOfMemoryLeavesNothingBehind) {
  const std::string text(40, 'x');  // past the small-string buffer: each copy allocates
  const Value source = {{"a", {1, text, {{"b", {{{text}}}}, {"c", {{"d", text}}}}}},
                        {"e", {{1, 2}, {3, {4, {text}}}}},
                        {"f", text}};
  for (long budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    allocation_budget = {.on = true, .budget = budget, .balance = 0};
    bool copied = false;
    try {
      const Value copy = source;
      allocation_budget.budget = -1;  // ending the copy allocates: let it
      copied = true;
    } catch (const std::bad_alloc&) {
    }
    const long left_behind = allocation_budget.balance;
    allocation_budget.on = false;
    EXPECT_EQ(left_behind, 0);
    if (copied) break;
  }
}

// The allocations `run` makes on this thread.
template <class Run>
long allocations_of(Run run) {
  constexpr long kBudget = 1'000'000;
  allocation_budget = {.on = true, .budget = kBudget, .balance = 0};
  run();
  const long made = kBudget - allocation_budget.budget;
  allocation_budget.on = false;
  return made;
}

// Comparing never needs the heap, so neither `==` (noexcept) nor `value_equal` can fail for want
// of memory, at any width or depth: each pair of values is compared in a child process where
// every allocation fails.
TEST(Value, ComparingAnswersWithNoMemoryToSpare) {
  const auto deep = [](int levels, int leaf) {
    Value value = leaf;
    for (int i = 0; i < levels; ++i) {
      value = i % 2 == 0 ? Value::array({std::move(value)}) : Value{{"k", std::move(value)}};
    }
    return value;
  };
  Value wide = Value::array();
  for (int i = 0; i < 100; ++i) wide.push_back(Value::array({i}));
  Value wide_other = wide;
  wide_other.back() = Value::array({-1});
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {"100 one-item lists", wide, wide, true},
      {"100 one-item lists, the last differs", wide, wide_other, false},
      {"10,000 levels", deep(10'000, 1), deep(10'000, 1), true},
      {"10,000 levels, the leaf differs", deep(10'000, 1), deep(10'000, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto compare_with_no_memory = [&c] {
      allocation_budget = {.on = true, .refuse_all = true};
      const bool sound = (c.a == c.b) == c.equal && value_equal(c.a, c.b) == c.equal;
      allocation_budget.on = false;
      std::_Exit(sound ? 0 : 1);
    };
    EXPECT_EXIT(compare_with_no_memory(), testing::ExitedWithCode(0), "");
  }
}

// Runs `run` on a new thread with a stack of `stack_bytes` and returns what it returned.
bool on_small_stack(size_t stack_bytes, const std::function<bool()>& run) {
  struct Job {
    const std::function<bool()>* run;
    bool result = false;
  } job{&run};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const auto body = [](void* given) -> void* {
    auto* job = static_cast<Job*>(given);
    job->result = (*job->run)();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &job) != 0) return false;
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return job.result;
}

// With no memory to spare, comparing a chain of lists and maps 100,000 deep takes little stack,
// whatever plain items or small lists and maps sit beside each level: each pair is compared in a
// child process, on a thread of 256 KiB where every allocation fails.
TEST(Value, ComparingADeepChainWithNoMemoryTakesLittleStack) {
  constexpr int kLevels = 100'000;
  struct Case {
    const char* name;
    std::function<Value(Value, int)> wrap;
  };
  const Case cases[] = {
      {"one item a level",
       [](Value inner, int level) {
         return level % 2 == 0 ? Value::array({std::move(inner)}) : Value{{"k", std::move(inner)}};
       }},
      {"a plain item after each level",
       [](Value inner, int level) {
         return level % 2 == 0 ? Value::array({std::move(inner), 2})
                               : Value{{"k", std::move(inner)}, {"z", 1}};
       }},
      {"a small list after each level",
       [](Value inner, int) {
         return Value::array({std::move(inner), Value::array({1})});
       }},
      {"a small map before each level",
       [](Value inner, int) {
         return Value::array({Value{{"a", 1}}, std::move(inner)});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chain = [&c](int leaf) {
      Value value = leaf;
      for (int level = 0; level < kLevels; ++level) value = c.wrap(std::move(value), level);
      return value;
    };
    const Value value = chain(1);
    const Value same = chain(1);
    const Value other = chain(2);
    const auto compare_with_no_memory = [&] {
      allocation_budget = {.on = true, .refuse_all = true};
      const bool sound = value == same && !(value == other) && value_equal(value, same) &&
                         !value_equal(value, other);
      allocation_budget.on = false;
      return sound;
    };
    EXPECT_EXIT(std::_Exit(on_small_stack(256 * 1024, compare_with_no_memory) ? 0 : 1),
                testing::ExitedWithCode(0), "");
  }
}

// Writing a value nested a few levels deep allocates nothing beyond its text, here short enough
// to need none.
TEST(Value, WritingAShallowValueAllocatesOnlyItsText) {
  const Value values[] = {Value::array({Value::array({Value::array({1})})}),
                          Value{{"a", Value::array({Value::array({1})})}}};
  for (const Value& value : values) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(allocations_of([&] { written_size = repr(value).size(); }), 0);
    EXPECT_EQ(allocations_of([&] { written_size = json_dumps(value).size(); }), 0);
  }
}

// Writing maps nested in maps with sorted keys takes memory in proportion to the depth, not to its
// square: four times the depth may take about four times the bytes, never sixteen.
TEST(Value, WritingNestedMapsWithSortedKeysTakesMemoryInProportionToTheDepth) {
  const auto bytes_to_write = [](int levels) {
    Value value = 1;
    for (int i = 0; i < levels; ++i) value = Value{{"k", std::move(value)}};
    return bytes_allocated_by(
        [&] { written_size = json_dumps(value, {.sort_keys = true, .max_depth = 10'000}).size(); });
  };
  EXPECT_LT(bytes_to_write(4000), 8 * bytes_to_write(1000));
}

// JSON text of lists and maps (under "k") nested `levels` deep in turn around `leaf`, as
// `json_dumps` writes it, and the same in display form.
struct NestedText {
  std::string json;
  std::string display;
};
NestedText nested_text(size_t levels, std::string_view leaf) {
  NestedText text;
  for (size_t i = 0; i < levels; ++i) {
    text.json += i % 2 == 0 ? "[" : "{\"k\": ";
    text.display += i % 2 == 0 ? "[" : "{'k': ";
  }
  text.json += leaf;
  text.display += leaf;
  for (size_t i = levels; i-- > 0;) {
    text.json += i % 2 == 0 ? ']' : '}';
    text.display += i % 2 == 0 ? ']' : '}';
  }
  return text;
}

// Every walker of a value takes a value as deep as the reader admits when its limit is raised:
// each walks in a child process on the default main-thread stack, where a walker that recursed
// once per level would die by a signal.
TEST(Value, EveryWalkerTakesAnyDepthTheReaderAdmits) {
  constexpr size_t kLevels = 200'000;
  const NestedText text = nested_text(kLevels, "7");
  const auto read = [](const std::string& json) {
    return json_loads(json, {.max_depth = kLevels});
  };
  const Value value = read(text.json);
  const Value same = read(text.json);
  const Value other = read(nested_text(kLevels, "8").json);
  struct Case {
    const char* walker;
    std::function<bool()> sound;
  };
  const Case cases[] = {
      {"copy", [&] { return repr(Value(value)) == text.display; }},
      {"==", [&] { return value == same && !(value == other); }},
      {"value_equal", [&] { return value_equal(value, same) && !value_equal(value, other); }},
      {"repr", [&] { return repr(value) == text.display; }},
      {"str_form", [&] { return str_form(value) == text.display; }},
      {"json_dumps", [&] { return json_dumps(value, {.max_depth = kLevels}) == text.json; }},
      {"json_dumps one item a line, sorted",
       [&] {
         return read(json_dumps(value, {.indent = 0, .sort_keys = true, .max_depth = kLevels})) ==
                value;
       }},
      {"destruction", [&] { return read(text.json).is_array(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.walker);
    EXPECT_EXIT(std::_Exit(c.sound() ? 0 : 1), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace korvel::host
