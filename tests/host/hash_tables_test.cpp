#include "korvel/host/hash_tables.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace korvel::host {
namespace {

// Counts the allocations made through it while it is the default resource.
class CountingResource : public std::pmr::memory_resource {
 public:
  std::size_t allocations = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* at, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(at, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

// Each table of text keys finds a key by a view of its text, building no string to compare: the
// default hash and equality take any text. A key too long for a string's inline buffer would be
// allocated were one built.
TEST(HashTables, TextKeysAreFoundByAViewWithoutBuildingAString) {
  const std::string key(100, 'k');
  const std::string absent(100, 'a');
  const auto check = [&](auto table) {
    table.emplace(std::pmr::string(key));
    CountingResource counting;
    std::pmr::memory_resource* const previous = std::pmr::set_default_resource(&counting);
    const bool found = table.find(std::string_view(key)) != table.end();
    const bool missed = table.find(std::string_view(absent)) == table.end();
    std::pmr::set_default_resource(previous);
    EXPECT_TRUE(found);
    EXPECT_TRUE(missed);
    EXPECT_EQ(counting.allocations, 0u);
  };
  check(HashSet<std::pmr::string>());
  check(HashMultiSet<std::pmr::string>());
  check(FlatHashSet<std::pmr::string>());
  const auto check_map = [&](auto table) {
    using Key = typename decltype(table)::key_type;
    table.emplace(Key(key), 1);
    CountingResource counting;
    std::pmr::memory_resource* const previous = std::pmr::set_default_resource(&counting);
    const bool found = table.find(std::string_view(key)) != table.end();
    std::pmr::set_default_resource(previous);
    EXPECT_TRUE(found);
    EXPECT_EQ(counting.allocations, 0u);
  };
  check_map(HashMap<std::pmr::string, int>());
  check_map(HashMultiMap<std::pmr::string, int>());
  check_map(FlatHashMap<std::pmr::string, int>());
}

// A combined hash depends on each part and on its place: parts swapped, or one moved into the
// other, give another hash (a hash of xor-ed parts would not tell them apart).
TEST(HashTables, CombinedHashKeepsPartsInTheirPlaces) {
  const std::uint64_t a = text_hash("tenant");
  const std::uint64_t b = text_hash("id");
  EXPECT_EQ(combined_hash(a, b), combined_hash(a, b));
  EXPECT_NE(combined_hash(a, b), combined_hash(b, a));
  EXPECT_NE(combined_hash(a, b), combined_hash(a ^ b, std::uint64_t{0}));
  EXPECT_NE(combined_hash(a), combined_hash(a, std::uint64_t{0}));
}

// A floating-point part counts by its value, not truncated to an integer: weights in [0, 1) hash
// apart, and the two zeros, which compare equal, hash alike.
TEST(HashTables, CombinedHashKeepsFloatingPointPartsApart) {
  const std::uint64_t name = text_hash("weight");
  HashSet<std::uint64_t> hashes;
  for (int i = 0; i < 1000; ++i) hashes.insert(combined_hash(name, i / 1000.0));
  EXPECT_EQ(hashes.size(), 1000u);
  EXPECT_EQ(combined_hash(name, 0.0), combined_hash(name, -0.0));
  EXPECT_EQ(combined_hash(name, 0.5f), combined_hash(name, 0.5));
}

}  // namespace
}  // namespace korvel::host
