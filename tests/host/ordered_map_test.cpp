#include "korvel/host/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::host {
namespace {

using Map = OrderedMap<std::string, int>;

std::vector<std::string> keys_of(const Map& map) { return map.keys(); }

template <class F>
std::string key_error_message(F lookup) {
  try {
    lookup();
  } catch (const KeyError& e) {
    return e.what();
  }
  return "no KeyError";
}

TEST(OrderedMap, ReplacingKeepsPositionAndReinsertingGoesLast) {
  Map map;
  EXPECT_TRUE(map.insert_or_assign("b", 1));
  EXPECT_TRUE(map.insert_or_assign("a", 2));
  EXPECT_TRUE(map.insert_or_assign("c", 3));
  EXPECT_FALSE(map.insert_or_assign("b", 10));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(map.at("b"), 10);

  EXPECT_TRUE(map.erase("b"));
  EXPECT_FALSE(map.erase("b"));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "c"}));
  map["b"] = 4;
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(OrderedMap, ErasingKeepsTheOrderOfTheRest) {
  Map map;
  for (int i = 0; i < 100; ++i) map.insert_or_assign(std::to_string(i), i);
  for (int i = 0; i < 100; i += 3) map.erase(std::to_string(i));
  auto it = map.find(std::string("50"));
  it = map.erase(it);
  EXPECT_EQ(it->first, "52");

  int previous = -1;
  for (const auto& [key, value] : map) {
    EXPECT_GT(value, previous);
    EXPECT_NE(value % 3, 0);
    EXPECT_EQ(key, std::to_string(value));
    previous = value;
  }
  EXPECT_EQ(map.size(), 65u);
}

TEST(OrderedMap, EntriesNeverMoveWhileOthersComeAndGo) {
  Map map;
  for (int i = 0; i < 1000; ++i) map.insert_or_assign(std::to_string(i), i);
  const int& kept = map.at("999");
  const std::string& kept_key = map.find(std::string("999"))->first;
  for (int i = 0; i < 999; ++i) map.erase(std::to_string(i));
  for (int i = 1000; i < 2000; ++i) map.insert_or_assign(std::to_string(i), i);
  EXPECT_EQ(kept, 999);
  EXPECT_EQ(kept_key, "999");
  EXPECT_EQ(&kept, map.get("999"));

  const Map copy = map;  // a copy holds entries of its own
  map.at("999") = -1;
  EXPECT_EQ(copy.at("999"), 999);
  EXPECT_EQ(copy.keys(), map.keys());
  Map moved = std::move(map);
  EXPECT_EQ(&kept, moved.get("999"));
}

TEST(OrderedMap, LookupsAndPop) {
  Map map{{"x", 1}, {"y", 2}};
  EXPECT_TRUE(map.contains("x"));
  EXPECT_EQ(map.get("z"), nullptr);
  ++*map.get("x");
  EXPECT_EQ(map.at("x"), 2);
  map.find(std::string("y")).value() = 7;
  EXPECT_FALSE(map.try_emplace("y", 9).second);
  EXPECT_EQ(map.at("y"), 7);

  EXPECT_EQ(map.pop("x"), 2);
  EXPECT_EQ(map.pop("x"), std::nullopt);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"y"}));

  EXPECT_EQ(key_error_message([&] { map.at("missing"); }), "'missing'");
  EXPECT_EQ(key_error_message([&] { map.at("it's"); }), "\"it's\"");
  const OrderedMap<int, int> numbers;
  EXPECT_EQ(key_error_message([&] { numbers.at(42); }), "42");
}

TEST(OrderedMap, EqualityIgnoresOrder) {
  EXPECT_EQ((Map{{"a", 1}, {"b", 2}}), (Map{{"b", 2}, {"a", 1}}));
  EXPECT_NE((Map{{"a", 1}, {"b", 2}}), (Map{{"a", 1}, {"b", 3}}));
  EXPECT_NE((Map{{"a", 1}}), (Map{{"a", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace korvel::host
