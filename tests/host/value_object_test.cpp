#include "korvel/host/value_object.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "copy_budget.hpp"
#include "korvel/host/value.hpp"

namespace korvel::host {
namespace {

using testing::CopyBudget;

using Model = std::vector<std::pair<std::string, int>>;

template <class List>
auto* model_find(List& model, const std::string& key) {
  for (auto& entry : model) {
    if (entry.first == key) return &entry;
  }
  return static_cast<decltype(&model.front())>(nullptr);
}

// The map's order and every key's presence agree with a plain list of pairs.
void expect_same(const Value& map, const Model& model, std::size_t key_space) {
  ASSERT_EQ(map.size(), model.size());
  std::size_t i = 0;
  for (const auto& [key, value] : map.items()) {
    ASSERT_EQ(key, model[i].first);
    ASSERT_EQ(value, model[i].second);
    ++i;
  }
  for (std::size_t k = 0; k < key_space; ++k) {
    const std::string key = "k" + std::to_string(k);
    const auto* expected = model_find(model, key);
    const Value* found = find_key(map, key);
    ASSERT_EQ(found != nullptr, expected != nullptr) << key;
    if (found != nullptr) ASSERT_EQ(*found, expected->second) << key;
  }
}

// Random assignments and erasures, through the scanned sizes and past the point where the map
// indexes its keys, against the list every operation is easy to get right on.
// A copy that fails part-way, in a scanned and in an indexed map, leaves nothing behind: the
// sanitized build's leak check sees any entry or buffer it left.
TEST(ValueObject, ACopyThatFailsPartWayLeavesNothingBehind) {
  using Map = ValueObject<std::string, CopyBudget>;
  for (int size : {8, 40}) {
    Map map;
    for (int i = 0; i < size; ++i) {
      map.emplace("a key long enough to live on the heap " + std::to_string(i), CopyBudget(i));
    }
    CopyBudget::left = size / 2;
    EXPECT_THROW(Map{map}, std::runtime_error) << size;
    CopyBudget::left = size;
    const Map copy(map);
    EXPECT_EQ(copy.size(), map.size());
  }
}

TEST(ValueObject, AgreesWithAPlainListUnderAssignsAndErasures) {
  for (const std::size_t key_space : {6u, 40u, 400u}) {
    SCOPED_TRACE(key_space);
    std::mt19937 random(static_cast<unsigned>(key_space));
    Value map = Value::object();
    Model model;
    for (int step = 0; step < 3000; ++step) {
      const std::string key = "k" + std::to_string(random() % key_space);
      if (random() % 3 == 0) {
        map.erase(key);
        std::erase_if(model, [&key](const auto& entry) { return entry.first == key; });
      } else {
        map[key] = step;
        if (auto* entry = model_find(model, key)) {
          entry->second = step;  // an assigned key keeps its place
        } else {
          model.emplace_back(key, step);
        }
      }
      if (step % 97 == 0) {
        expect_same(map, model, key_space);
        const Value copy = map;  // a copy keeps order and finds every key
        expect_same(copy, model, key_space);
      }
    }
    expect_same(map, model, key_space);
  }
}

// An entry built from another entry of the same map, where the map must grow for it, is built
// before the entries move, as a std::vector's would be (the sanitized build sees any read of the
// buffer the entries left).
TEST(ValueObject, AnEntryCopiedFromTheSameMapSurvivesTheGrowthItCauses) {
  Value map = Value::object();
  auto& entries = map.get_ref<Value::object_t&>();
  for (int i = 0; i < 4; ++i) {
    entries.emplace("k" + std::to_string(i),
                    "a text long enough to live on the heap " + std::to_string(i));
  }
  ASSERT_EQ(entries.size(), entries.capacity());
  entries.emplace("copy", entries.begin()->second);
  EXPECT_EQ(map["copy"], "a text long enough to live on the heap 0");
  EXPECT_EQ(map["k0"], map["copy"]);
}

TEST(ValueObject, RangeErasureKeepsTheRestInOrderAndFindable) {
  Value map = Value::object();
  for (int i = 0; i < 100; ++i) map["k" + std::to_string(i)] = i;
  auto& entries = map.get_ref<Value::object_t&>();
  entries.erase(entries.begin() + 10, entries.begin() + 90);
  Model model;
  for (int i = 0; i < 100; ++i) {
    if (i < 10 || i >= 90) model.emplace_back("k" + std::to_string(i), i);
  }
  expect_same(map, model, 100);
  map.clear();
  map["k5"] = 5;
  expect_same(map, {{"k5", 5}}, 100);
}

TEST(ValueObject, ParsedDuplicateKeysKeepTheFirstPlaceAndTheLastValue) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k3\": -3, \"k30\": -30}";
  const Value map = Value::parse(text);
  ASSERT_EQ(map.size(), 40u);
  EXPECT_EQ(map.begin().key(), "k0");
  EXPECT_EQ(std::next(map.begin(), 3).key(), "k3");
  EXPECT_EQ(map["k3"], -3);
  EXPECT_EQ(map["k30"], -30);
}

}  // namespace
}  // namespace korvel::host
