// An insertion-ordered hash map for registries and stores.
//
// Iteration follows insertion order. Assigning to an existing key keeps its position; erasing a
// key and inserting it again puts it last. Lookups are O(1) on average; erasing is O(n) because
// the entries after the erased one move up to keep the order.
//
//   korvel::OrderedMap<std::string, int> counts;
//   counts.insert_or_assign("b", 1);
//   counts.insert_or_assign("a", 2);
//   counts.insert_or_assign("b", 3);   // "b" stays first
//   for (const auto& [key, value] : counts) { ... }   // b=3, a=2
#pragma once

#include <fmt/format.h>
#include <tsl/ordered_map.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

// Insertion-ordered map from `K` to `V`.
//
// Iterators yield `const std::pair<K, V>&`; change a value through `it.value()`, `at`, `get` or
// `operator[]`. Any insertion or erasure invalidates iterators.
template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class OrderedMap {
  using Storage = tsl::ordered_map<K, V, Hash, KeyEqual>;

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;
  using size_type = std::size_t;

  OrderedMap() = default;
  // Later duplicates of a key in `entries` are ignored, as for `try_emplace`.
  OrderedMap(std::initializer_list<value_type> entries) : map_(entries) {}

  size_type size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  template <class Key>
  bool contains(const Key& key) const {
    return map_.find(key) != map_.end();
  }

  iterator begin() noexcept { return map_.begin(); }
  iterator end() noexcept { return map_.end(); }
  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }

  template <class Key>
  iterator find(const Key& key) {
    return map_.find(key);
  }
  template <class Key>
  const_iterator find(const Key& key) const {
    return map_.find(key);
  }

  // The value under `key`, or nullptr when absent.
  template <class Key>
  V* get(const Key& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it.value();
  }
  template <class Key>
  const V* get(const Key& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

  // The value under `key`; raises KeyError naming the key when absent.
  template <class Key>
  V& at(const Key& key) {
    if (V* value = get(key)) return *value;
    throw KeyError(missing_key_message(key));
  }
  template <class Key>
  const V& at(const Key& key) const {
    if (const V* value = get(key)) return *value;
    throw KeyError(missing_key_message(key));
  }

  // The value under `key`, first inserting a default-constructed one at the end when absent.
  V& operator[](const K& key) { return map_[key]; }
  V& operator[](K&& key) { return map_[std::move(key)]; }

  // Sets `key` to `value`: a new key goes last, an existing one keeps its position.
  // Returns true when the key was new.
  template <class Value>
  bool insert_or_assign(K key, Value&& value) {
    return map_.insert_or_assign(std::move(key), std::forward<Value>(value)).second;
  }

  // Inserts `key` with a value built from `args` at the end unless the key is present (then
  // nothing changes). Returns the entry and whether it was inserted.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K key, Args&&... args) {
    return map_.try_emplace(std::move(key), std::forward<Args>(args)...);
  }

  // Removes `key`, keeping the order of the rest. Returns true when the key was present.
  template <class Key>
  bool erase(const Key& key) {
    return map_.erase(key) > 0;
  }
  // Removes the entry at `pos`, keeping the order of the rest; returns the entry after it.
  iterator erase(iterator pos) { return map_.erase(pos); }
  iterator erase(const_iterator pos) { return map_.erase(pos); }

  // Removes `key` and returns its value, or nullopt when absent.
  template <class Key>
  std::optional<V> pop(const Key& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    std::optional<V> value(std::move(it.value()));
    map_.erase(it);
    return value;
  }

  void clear() noexcept { map_.clear(); }

  // The keys in order.
  std::vector<K> keys() const {
    std::vector<K> result;
    result.reserve(map_.size());
    for (const auto& entry : map_) result.push_back(entry.first);
    return result;
  }

  // Equal when both hold the same keys with equal values, whatever the order (as dicts compare).
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const V* other = b.get(key);
      if (other == nullptr || !(*other == value)) return false;
    }
    return true;
  }

 private:
  template <class Key>
  static std::string missing_key_message(const Key& key) {
    if constexpr (std::convertible_to<const Key&, std::string_view>) {
      return repr_string(std::string_view(key));
    } else if constexpr (fmt::is_formattable<Key>::value) {
      return fmt::format("{}", key);
    } else {
      return "key not found";
    }
  }

  Storage map_;
};

}  // namespace korvel::host

namespace korvel {
using host::OrderedMap;
}  // namespace korvel
