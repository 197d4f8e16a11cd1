#include "korvel/host/ordered_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory_resource>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "copy_budget.hpp"
#include "korvel/host/text_hash.hpp"

namespace {

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A key that views its text but compares without regard to case, with a std::hash of its own
// that agrees.
struct CaselessKey {
  std::string text;
  operator std::string_view() const { return text; }  // NOLINT(google-explicit-constructor)
  friend bool operator==(const CaselessKey& a, const CaselessKey& b) {
    return lower_case(a.text) == lower_case(b.text);
  }
};

}  // namespace

template <>
struct std::hash<CaselessKey> {
  std::size_t operator()(const CaselessKey& key) const {
    return std::hash<std::string>()(lower_case(key.text));
  }
};

namespace korvel::host {
namespace {

using testing::CopyBudget;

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

// Random assignments, erasures and pops, through the walked sizes and past the point where the
// map indexes its keys, against a plain list of pairs; every entry kept keeps its address.
TEST(OrderedMap, AgreesWithAPlainListUnderAssignsErasuresAndPops) {
  for (const int key_space : {6, 40, 400}) {
    SCOPED_TRACE(key_space);
    std::mt19937 random(static_cast<unsigned>(key_space));
    Map map;
    std::vector<std::pair<std::string, int>> model;
    std::unordered_map<std::string, const int*> addresses;  // of the keys in the model
    const auto check = [&] {
      ASSERT_EQ(map.size(), model.size());
      std::size_t i = 0;
      for (const auto& [key, value] : map) {
        ASSERT_EQ(key, model[i].first);
        ASSERT_EQ(value, model[i].second);
        ++i;
      }
      for (const auto& [key, address] : addresses) ASSERT_EQ(map.get(key), address) << key;
    };
    for (int step = 0; step < 3000; ++step) {
      const std::string key = "k" + std::to_string(random() % key_space);
      auto in_model = std::find_if(model.begin(), model.end(),
                                   [&key](const auto& entry) { return entry.first == key; });
      switch (random() % 4) {
        case 0:
          EXPECT_EQ(map.erase(key), in_model != model.end());
          if (in_model != model.end()) {
            model.erase(in_model);
            addresses.erase(key);
          }
          break;
        case 1: {
          const auto popped = map.pop(key);
          ASSERT_EQ(popped.has_value(), in_model != model.end());
          if (popped) {
            EXPECT_EQ(*popped, in_model->second);
            model.erase(in_model);
            addresses.erase(key);
          }
          break;
        }
        default:
          EXPECT_EQ(map.insert_or_assign(key, step), in_model == model.end());
          if (in_model != model.end()) {
            in_model->second = step;  // an assigned key keeps its place
          } else {
            model.emplace_back(key, step);
            addresses.emplace(key, map.get(key));
          }
      }
      if (step % 97 == 0) {
        check();
        const Map copy = map;
        EXPECT_EQ(copy.keys(), map.keys());
      }
    }
    check();
  }
}

// A copy that fails part-way, in a walked and in an indexed map, leaves nothing behind: the
// sanitized build's leak check sees any entry or block it left.
TEST(OrderedMap, ACopyThatFailsPartWayLeavesNothingBehind) {
  using Budgeted = OrderedMap<std::string, CopyBudget>;
  for (int size : {6, 40}) {
    Budgeted map;
    for (int i = 0; i < size; ++i) {
      map.try_emplace("a key long enough to live on the heap " + std::to_string(i), i);
    }
    CopyBudget::left = size / 2;
    EXPECT_THROW(Budgeted{map}, std::runtime_error) << size;
    CopyBudget::left = size;
    const Budgeted copy(map);
    EXPECT_EQ(copy.keys(), map.keys());
  }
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

// Keys of each text type are placed by their text, so a lookup by any other text finds them, with
// an index (past kScanLimit entries) and a hash of the map's own or the default.
TEST(OrderedMap, TextKeysOfAnyTypeAreFoundByAnyText) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
  const auto check = [&](auto map) {
    using Key = typename decltype(map)::key_type;
    for (const std::string& key : keys) map.try_emplace(Key(key), static_cast<int>(map.size()));
    EXPECT_EQ(map.at(keys[7]), 7);
    EXPECT_EQ(map.at("key39"), 39);
    EXPECT_EQ(map.at(std::string_view("key20")), 20);
    EXPECT_FALSE(map.contains("key40"));
    EXPECT_TRUE(map.erase(std::string("key3")));
    EXPECT_EQ(map.get("key3"), nullptr);
    EXPECT_EQ(map.at("key4"), 4);
  };
  check(OrderedMap<std::string_view, int>());
  check(OrderedMap<std::string_view, int, TextHash, std::equal_to<>>());
  check(OrderedMap<std::pmr::string, int>());
  check(OrderedMap<std::string, int, TextHash, std::equal_to<>>());
}

// A key type that views its text keeps the hash it names: its equality is not that of the text, so
// the text's hash would place equal keys apart once the map has an index. (With no hash named, its
// map does not compile: see tests/hash_tables.)
TEST(OrderedMap, AKeyTypeThatViewsItsTextKeepsTheHashItNames) {
  OrderedMap<CaselessKey, int, std::hash<CaselessKey>> map;
  for (int i = 0; i < 40; ++i) map.try_emplace(CaselessKey{"Key" + std::to_string(i)}, i);
  EXPECT_EQ(map.at(CaselessKey{"KEY7"}), 7);
  EXPECT_FALSE(map.try_emplace(CaselessKey{"key39"}, 0).second);
  EXPECT_TRUE(map.erase(CaselessKey{"kEy20"}));
  EXPECT_EQ(map.size(), 39u);
}

TEST(OrderedMap, EqualityIgnoresOrder) {
  EXPECT_EQ((Map{{"a", 1}, {"b", 2}}), (Map{{"b", 2}, {"a", 1}}));
  EXPECT_NE((Map{{"a", 1}, {"b", 2}}), (Map{{"a", 1}, {"b", 3}}));
  EXPECT_NE((Map{{"a", 1}}), (Map{{"a", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace korvel::host
