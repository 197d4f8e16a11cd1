// Keys an outsider picks by a hash anyone can compute spread over the maps' indexes: placed
// together they would form one probe run, and inserting or finding n of them would cost n²/2
// probe steps. The test measures the longest run of filled slots, the most a search can probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/json.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/host/value_object.hpp"

namespace korvel::host::internal {

struct IndexInspector {
  template <class Payload>
  static std::size_t longest_run(const ProbeIndex<Payload>& index) {
    const std::size_t slots = index.slot_count();
    std::size_t longest = 0;
    // Twice round the slots, so that a run wrapping past the last one counts whole.
    for (std::size_t i = 0, run = 0; i < 2 * slots; ++i) {
      run = index.slots_[i % slots].payload == Payload{} ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return std::min(longest, slots);
  }
  template <class K, class V, class L, class A>
  static std::size_t longest_run(const ValueObject<K, V, L, A>& map) {
    return longest_run(map.entries_.index_);
  }
  template <class K, class V, class H, class E>
  static std::size_t longest_run(const OrderedMap<K, V, H, E>& map) {
    return longest_run(map.index_);
  }
  template <class K, class V, class L, class A>
  static std::size_t slot_count(const ValueObject<K, V, L, A>& map) {
    return map.entries_.index_.slot_count();
  }
};

namespace {

constexpr std::size_t kKeys = 6'000;

std::uint64_t standard_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Keys "k<i>" that `placement` puts within 0x1000 of 2^20 places: 1 key in 256 qualifies.
std::vector<std::string> keys_placed_together(std::uint64_t (*placement)(std::string_view)) {
  std::vector<std::string> keys;
  for (unsigned long i = 0; keys.size() < kKeys; ++i) {
    std::string key = "k" + std::to_string(i);
    if ((placement(key) & 0xFFFFF) < 0x1000) keys.push_back(std::move(key));
  }
  return keys;
}

// Keys with one and the same std::hash. libstdc++ hashes text a word w of 8 bytes at a time,
// h = (h ^ f(w)) * m with f invertible and h known at the start, so for any two first words a
// second word can be solved for that brings both spellings to the same h. A key of 13 such
// 16-byte pieces has 2^13 spellings.
std::vector<std::string> keys_with_one_standard_hash() {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995;
  std::uint64_t m_inverse = m;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 6; ++i) m_inverse *= 2 - m * m_inverse;
  const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
  const auto f = [&](std::uint64_t w) { return shift_mix(w * m) * m; };
  const auto f_inverse = [&](std::uint64_t d) { return shift_mix(d * m_inverse) * m_inverse; };
  // Words of printable bytes other than the quote and backslash, so keys need no escape in JSON.
  const auto printable = [](std::uint64_t w) {
    for (int i = 0; i < 8; ++i) {
      const auto c = static_cast<unsigned char>(w >> (8 * i));
      if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
  };
  std::mt19937_64 random(11);
  const auto printable_word = [&] {
    std::uint64_t w;
    do w = random() & 0x7F7F7F7F7F7F7F7F;
    while (!printable(w));
    return w;
  };
  const auto text = [](std::uint64_t first, std::uint64_t second) {
    std::string piece(16, '\0');
    for (int i = 0; i < 8; ++i) {
      piece[i] = static_cast<char>(first >> (8 * i));
      piece[8 + i] = static_cast<char>(second >> (8 * i));
    }
    return piece;
  };
  constexpr int kPieces = 13;
  std::uint64_t h = 0xc70f6907 ^ (16 * kPieces * m);
  std::vector<std::string> spellings[kPieces];
  for (auto& piece : spellings) {
    const std::uint64_t a = printable_word(), b = printable_word();
    const std::uint64_t after_a = (h ^ f(a)) * m;
    std::uint64_t a2, b2;
    do {
      a2 = printable_word();
      b2 = f_inverse(f(b) ^ after_a ^ ((h ^ f(a2)) * m));
    } while (!printable(b2));
    piece = {text(a, b), text(a2, b2)};
    h = (after_a ^ f(b)) * m;
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; keys.size() < kKeys; ++i) {
    std::string key;
    for (int p = 0; p < kPieces; ++p) key += spellings[p][(i >> p) & 1];
    keys.push_back(std::move(key));
  }
  return keys;
}

TEST(IndexSpread, KeysPickedByAPublicHashSpreadOverEveryMapsIndex) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"sharing the low bits of std::hash", keys_placed_together(standard_hash)},
      {"sharing the low bits of std::hash under a fixed multiplier",
       keys_placed_together([](std::string_view key) -> std::uint64_t {
         return (standard_hash(key) * 0x9E3779B97F4A7C15) >> 32;
       })},
      {"with one std::hash", keys_with_one_standard_hash()},
  };
  for (const std::string& key : cases[2].keys) {
    ASSERT_EQ(standard_hash(key), standard_hash(cases[2].keys.front())) << key;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Through the reader of outside JSON, as replies and documents fill Value maps.
    std::string text = "{";
    for (const std::string& key : c.keys) text += (text.size() > 1 ? ",\"" : "\"") + key + "\":1";
    const Value parsed = json_loads(text + "}");
    const auto& object = parsed.get_ref<const Value::object_t&>();
    ASSERT_EQ(object.size(), kKeys);
    // Every key type that holds or views text places its keys by their text.
    OrderedMap<std::string, int> ordered;
    OrderedMap<std::string_view, int> views;
    OrderedMap<std::pmr::string, int> other_allocator;
    for (const std::string& key : c.keys) {
      ordered.insert_or_assign(key, 1);
      views.insert_or_assign(key, 1);
      other_allocator.insert_or_assign(std::pmr::string(key), 1);
    }
    // Spread at random, 6,000 keys in the 16,384 slots of their index form runs of a few dozen
    // slots at most; placed together they form one run of all 6,000.
    EXPECT_LT(IndexInspector::longest_run(object), 100u);
    EXPECT_LT(IndexInspector::longest_run(ordered), 100u);
    EXPECT_LT(IndexInspector::longest_run(views), 100u);
    EXPECT_LT(IndexInspector::longest_run(other_allocator), 100u);
  }
}

}  // namespace
// A copy of a map takes the map's index as it is, a map nested in a list too, instead of hashing
// every key again; only an index with far more room than its map's entries need (the map was
// reserved, or held keys since erased) is built anew for the copy, whose cost then follows its
// entries, not that room. Each copy then finds, takes and drops keys as any map does.
TEST(ValueMapIndex, ACopyTakesTheIndexUnlessItsRoomFarExceedsTheEntries) {
  const auto add_keys = [](Value& map) {
    for (int i = 0; i < 40; ++i) map["k" + std::to_string(i)] = i;
  };
  const auto slots = [](const Value& value) {
    return IndexInspector::slot_count(value.get_ref<const Value::object_t&>());
  };
  Value grown = Value::object();
  add_keys(grown);
  struct Case {
    const char* name;
    std::function<void(Value&)> fill;
    bool index_taken;
  };
  const Case cases[] = {
      {"grown key by key", add_keys, true},
      {"reserved for 4,096 entries",
       [&](Value& map) {
         map.get_ref<Value::object_t&>().reserve(4096);
         add_keys(map);
       },
       false},
      {"once 4,040 entries",
       [&](Value& map) {
         for (int i = 0; i < 4000; ++i) map["x" + std::to_string(i)] = i;
         for (int i = 4000; i-- > 0;) map.erase("x" + std::to_string(i));
         add_keys(map);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value map = Value::object();
    c.fill(map);
    Value list = Value::array({Value::object()});
    c.fill(list[0]);
    Value map_copy = map;
    Value list_copy = list;
    const size_t copy_slots = c.index_taken ? slots(map) : slots(grown);
    EXPECT_EQ(slots(map_copy), copy_slots);
    EXPECT_EQ(slots(list_copy[0]), copy_slots);
    for (Value* copy : {&map_copy, &list_copy[0]}) {
      for (int i = 0; i < 40; i += 2) copy->erase("k" + std::to_string(i));
      for (int i = 40; i < 200; ++i) (*copy)["k" + std::to_string(i)] = i;
      for (int i = 0; i < 200; ++i) {
        const Value* found = find_key(*copy, "k" + std::to_string(i));
        if (i < 40 && i % 2 == 0) {
          EXPECT_EQ(found, nullptr) << i;
        } else {
          ASSERT_NE(found, nullptr) << i;
          EXPECT_EQ(*found, i);
        }
      }
    }
    EXPECT_EQ(map.size(), 40u);
    EXPECT_EQ(list[0].size(), 40u);
  }
  // Erasures at the front of a map that once held thousands of keys leave it a few entries and
  // an index far too large: its copy goes without an index, and still finds every key.
  Value few = Value::object();
  for (int i = 0; i < 20; ++i) few["x" + std::to_string(i)] = i;
  for (int i = 0; i < 10; ++i) few["k" + std::to_string(i)] = i;
  for (int i = 20; i < 4000; ++i) few["x" + std::to_string(i)] = i;
  for (int i = 0; i < 20; ++i) few.erase("x" + std::to_string(i));
  for (int i = 4000; i-- > 20;) few.erase("x" + std::to_string(i));
  const Value few_copy = few;
  for (int i = 0; i < 10; ++i) {
    const Value* found = find_key(few_copy, "k" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
}

}  // namespace korvel::host::internal
