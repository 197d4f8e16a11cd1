#include "korvel/runtime/workflow/channels.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

struct ReducerCase {
  std::string reducer;
  std::optional<Value> current;  // nothing: the channel has no entry yet
  Value incoming;
  std::optional<Value> expected;  // nothing: the write fails
  std::string error{};            // class name of the failure
};

TEST(WorkflowReducers, FoldOneWriteIntoAChannel) {
  const std::vector<ReducerCase> cases = {
      {"last", Value(1), nullptr, Value(nullptr)},
      {"append", std::nullopt, Value::array({1, 2}), Value::array({1, 2})},
      {"append", std::nullopt, 3, Value::array({3})},
      {"append", Value::array({3}), Value::array({Value::array({4})}),
       Value::array({3, Value::array({4})})},
      {"append", Value::array(), Value{{"k", 1}}, Value::array({Value{{"k", 1}}})},
      {"append", std::nullopt, "text", Value::array({"text"})},
      {"append", Value("h\u00e9"), 1, Value::array({"h", "\u00e9", 1})},
      {"append", Value{{"a", 1}, {"b", 2}}, nullptr, Value::array({"a", "b", nullptr})},
      {"append", Value(false), 1, std::nullopt, "TypeError"},
      {"add", std::nullopt, 5, Value(5)},
      {"add", std::nullopt, 2.5, Value(2.5)},
      {"add", Value(2.5), 1, Value(3.5)},
      {"add", Value(0), 7, Value(7)},
      {"add", Value(true), true, Value(2)},
      {"add", Value::array({1}), Value::array({2}), Value::array({1, 2})},
      {"add", Value::array(), Value::array({2}), Value::array({2})},  // seeded [] takes writes
      {"add", Value(""), "x", Value("x")},
      {"add", Value("a"), "b", Value("ab")},
      {"add", std::nullopt, nullptr, std::nullopt, "TypeError"},
      {"add", Value(1), "x", std::nullopt, "TypeError"},
      {"add", Value::array(), "x", std::nullopt, "TypeError"},
      {"add", Value(INT64_MAX), 1, std::nullopt, "OverflowError"},
      {"merge", std::nullopt, Value{{"a", 1}}, Value{{"a", 1}}},
      {"merge", Value{{"a", 1}, {"b", 2}}, Value{{"a", 3}, {"c", 4}},
       Value{{"a", 3}, {"b", 2}, {"c", 4}}},
      {"merge", Value::array({Value::array({"a", 1})}), Value::array({Value::array({"b", 2})}),
       Value{{"a", 1}, {"b", 2}}},
      {"merge", Value{{"a", 1}}, nullptr, std::nullopt, "TypeError"},
      {"merge", std::nullopt, 5, std::nullopt, "TypeError"},
      {"merge", std::nullopt, Value::array({Value::array({"a"})}), std::nullopt, "ValueError"},
      {"merge", Value(3), Value{{"a", 1}}, std::nullopt, "TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reducer + " " + (c.current ? c.current->dump() : "<none>") + " + " +
                 c.incoming.dump());
    Value channels = Value::object();
    if (c.current) channels["ch"] = *c.current;
    const Value before = channels;
    const OrderedMap<std::string, std::string> reducers{{"ch", c.reducer}};
    try {
      apply_writes(channels, Value{{"ch", c.incoming}}, reducers);
      ASSERT_TRUE(c.expected) << "no error";
      EXPECT_EQ(channels["ch"], *c.expected);
      EXPECT_EQ(channels["ch"].dump(), c.expected->dump());  // kinds, not just values
    } catch (const host::Exception& e) {
      EXPECT_FALSE(c.expected) << e.what();
      EXPECT_EQ(e.class_name(), c.error);
      EXPECT_EQ(channels, before);
    }
  }
}

TEST(WorkflowReducers, ApplyWritesStopsAtTheFirstFailure) {
  Value channels{{"n", 1}};
  const OrderedMap<std::string, std::string> reducers{{"n", "add"}, {"s", "sum"}};
  try {
    apply_writes(channels, Value{{"n", 2}, {"free", nullptr}, {"s", 1}, {"after", 3}}, reducers);
    ADD_FAILURE() << "no error";
  } catch (const host::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown channel reducer: 'sum'");
  }
  EXPECT_EQ(channels, (Value{{"n", 3}, {"free", nullptr}}));

  Value unchanged{{"a", 1}};
  apply_writes(unchanged, Value::object(), reducers);
  EXPECT_EQ(unchanged, (Value{{"a", 1}}));
}

TEST(WorkflowReducers, ValidateNamesTheFirstUnregistered) {
  EXPECT_EQ(validate_reducers({{"a", "last"}, {"b", "sum"}, {"c", "avg"}}), "sum");
  EXPECT_EQ(validate_reducers({}), std::nullopt);
  EXPECT_EQ(validate_reducers({{"a", "append"}, {"b", "merge"}}), std::nullopt);
  EXPECT_THROW(get_reducer("avg"), host::ValueError);
}

TEST(WorkflowReducers, AHostReducerReplacesLast) {
  const Reducer original = get_reducer("last");
  register_reducer("last", [](const Value& current, const Value& incoming) {
    return Value::array({current, incoming});
  });
  Value channels{{"x", 1}};
  apply_writes(channels, Value{{"x", 2}}, {});
  register_reducer("last", original);
  EXPECT_EQ(channels, (Value{{"x", Value::array({1, 2})}}));

  const Reducer builtin_append = get_reducer("append");
  register_reducer("append", [](const Value&, const Value& incoming) { return incoming; });
  Value lists{{"log", Value::array({1})}};
  apply_writes(lists, Value{{"log", 2}}, {{"log", "append"}});
  register_reducer("append", builtin_append);
  EXPECT_EQ(lists, (Value{{"log", 2}}));  // a host's "append" is called, not bypassed
  lists["log"] = Value::array({2});
  apply_writes(lists, Value{{"log", 3}}, {{"log", "append"}});
  apply_writes(lists, Value{{"log", Value::array({4, 5})}}, {{"log", "append"}});
  EXPECT_EQ(lists, (Value{{"log", Value::array({2, 3, 4, 5})}}));
}

TEST(WorkflowReducers, ARegistrationAppliesFromTheNextWrite) {
  const Reducer builtin_append = get_reducer("append");
  const OrderedMap<std::string, std::string> reducers{{"log", "append"}};
  Value lists{{"log", Value::array({1})}};
  apply_writes(lists, Value{{"log", 2}}, reducers);
  // Registered on another thread, after this one has written through the built-in.
  std::thread([] {
    register_reducer("append", [](const Value& current, const Value& incoming) {
      return Value::array({current, incoming});
    });
  }).join();
  apply_writes(lists, Value{{"log", 3}}, reducers);
  register_reducer("append", builtin_append);
  apply_writes(lists, Value{{"log", 4}}, reducers);
  EXPECT_EQ(lists, (Value{{"log", Value::array({Value::array({1, 2}), 3, 4})}}));
}

}  // namespace
}  // namespace korvel::runtime::workflow
