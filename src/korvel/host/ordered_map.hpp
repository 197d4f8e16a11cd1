// An insertion-ordered hash map for registries and stores.
//
// Iteration follows insertion order. Assigning to an existing key keeps its position; erasing a
// key and inserting it again puts it last. Lookups, insertions and erasures are O(1) on average,
// and an entry never moves while it is in the map: references and pointers to keys and values
// (from `get`, `at`, `operator[]`, iterators) stay valid until that entry is erased.
//
//   korvel::OrderedMap<std::string, int> counts;
//   counts.insert_or_assign("b", 1);
//   counts.insert_or_assign("a", 2);
//   counts.insert_or_assign("b", 3);   // "b" stays first
//   std::string order;
//   for (const auto& [key, value] : counts) order += key;   // "ba": b=3, a=2
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

// Insertion-ordered map from `K` to `V`.
//
// Iterators yield `const std::pair<K, V>&`; change a value through `it.value()`, `at`, `get` or
// `operator[]`. Erasing an entry invalidates only the iterators and references to that entry.
// Lookups by another type than `K` (a `std::string_view` for `std::string` keys) need a hash and
// an equality that declare `is_transparent`.
template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using size_type = std::size_t;

 private:
  // Entries live in list nodes, which never move; the index maps each key to its node.
  using Entries = std::list<value_type>;

  template <bool Const>
  class Iterator {
    using Base =
        std::conditional_t<Const, typename Entries::const_iterator, typename Entries::iterator>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = OrderedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    Iterator() = default;
    // A mutable iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iterator(const Iterator<false>& other) : base_(other.base_) {}

    reference operator*() const { return *base_; }
    pointer operator->() const { return &*base_; }
    // The entry's value, writable through a mutable iterator.
    std::conditional_t<Const, const V&, V&> value() const { return base_->second; }

    Iterator& operator++() {
      ++base_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(base_++); }
    Iterator& operator--() {
      --base_;
      return *this;
    }
    Iterator operator--(int) { return Iterator(base_--); }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.base_ == b.base_; }

   private:
    friend class OrderedMap;
    friend class Iterator<!Const>;
    explicit Iterator(Base base) : base_(base) {}
    Base base_{};
  };

  static constexpr bool kTransparent = requires { typename Hash::is_transparent; }
  &&requires { typename KeyEqual::is_transparent; };

  // Index keys point at the keys stored in the entries.
  struct IndexHash {
    using is_transparent = void;
    [[no_unique_address]] Hash hash;
    std::size_t operator()(const K* key) const { return hash(*key); }
    template <class Key>
    requires(!std::is_same_v<Key, const K*> && !std::is_same_v<Key, K*>) std::size_t operator()(
        const Key& key) const {
      return hash(key);
    }
  };
  struct IndexEqual {
    using is_transparent = void;
    [[no_unique_address]] KeyEqual equal;
    bool operator()(const K* a, const K* b) const { return equal(*a, *b); }
    template <class Key>
    requires(!std::is_same_v<Key, const K*> && !std::is_same_v<Key, K*>) bool operator()(
        const Key& a, const K* b) const {
      return equal(a, *b);
    }
    template <class Key>
    requires(!std::is_same_v<Key, const K*> && !std::is_same_v<Key, K*>) bool operator()(
        const K* a, const Key& b) const {
      return equal(*a, b);
    }
  };
  using Index = std::unordered_map<const K*, typename Entries::iterator, IndexHash, IndexEqual>;

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  OrderedMap() = default;
  // Later duplicates of a key in `entries` are ignored, as for `try_emplace`.
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) try_emplace(entry.first, entry.second);
  }
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
  OrderedMap(OrderedMap&& other) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      OrderedMap copy(other);
      swap(copy);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept = default;
  ~OrderedMap() = default;

  void swap(OrderedMap& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
  }

  size_type size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  template <class Key>
  bool contains(const Key& key) const {
    return locate(key) != index_.end();
  }

  iterator begin() noexcept { return iterator(entries_.begin()); }
  iterator end() noexcept { return iterator(entries_.end()); }
  const_iterator begin() const noexcept { return const_iterator(entries_.begin()); }
  const_iterator end() const noexcept { return const_iterator(entries_.end()); }

  template <class Key>
  iterator find(const Key& key) {
    auto found = locate(key);
    return found == index_.end() ? end() : iterator(found->second);
  }
  template <class Key>
  const_iterator find(const Key& key) const {
    auto found = locate(key);
    return found == index_.end() ? end() : const_iterator(found->second);
  }

  // The value under `key`, or nullptr when absent.
  template <class Key>
  V* get(const Key& key) {
    auto found = locate(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  template <class Key>
  const V* get(const Key& key) const {
    auto found = locate(key);
    return found == index_.end() ? nullptr : &found->second->second;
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
  V& operator[](const K& key) { return try_emplace(key).first.value(); }
  V& operator[](K&& key) { return try_emplace(std::move(key)).first.value(); }

  // Sets `key` to `value`: a new key goes last, an existing one keeps its position.
  // Returns true when the key was new.
  template <class Value>
  bool insert_or_assign(K key, Value&& value) {
    if (V* existing = get(key)) {
      *existing = std::forward<Value>(value);
      return false;
    }
    append(std::move(key), std::forward<Value>(value));
    return true;
  }

  // Inserts `key` with a value built from `args` at the end unless the key is present (then
  // nothing changes). Returns the entry and whether it was inserted.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K key, Args&&... args) {
    if (auto found = locate(key); found != index_.end()) return {iterator(found->second), false};
    return {append(std::move(key), std::forward<Args>(args)...), true};
  }

  // Removes `key`, keeping the order of the rest. Returns true when the key was present.
  template <class Key>
  bool erase(const Key& key) {
    auto found = locate(key);
    if (found == index_.end()) return false;
    const auto entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
    return true;
  }
  // Removes the entry at `pos`, keeping the order of the rest; returns the entry after it.
  iterator erase(const_iterator pos) {
    index_.erase(&pos.base_->first);
    return iterator(entries_.erase(pos.base_));
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }

  // Removes `key` and returns its value, or nullopt when absent.
  template <class Key>
  std::optional<V> pop(const Key& key) {
    auto found = locate(key);
    if (found == index_.end()) return std::nullopt;
    const auto entry = found->second;
    std::optional<V> value(std::move(entry->second));
    index_.erase(found);
    entries_.erase(entry);
    return value;
  }

  // Makes room in the index for `count` entries, so inserting up to that many rehashes nothing.
  void reserve(size_type count) { index_.reserve(count); }

  void clear() noexcept {
    index_.clear();
    entries_.clear();
  }

  // The keys in order.
  std::vector<K> keys() const {
    std::vector<K> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) result.push_back(entry.first);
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
  // The index entry of `key`. Without a transparent hash, a key of another type is converted
  // once, as a lookup in a plain hash map would.
  template <class Key>
  auto locate(const Key& key) const {
    if constexpr (kTransparent || std::is_same_v<Key, K>) {
      return index_.find(key);
    } else {
      const K converted(key);
      return index_.find(converted);
    }
  }
  template <class Key>
  auto locate(const Key& key) {
    if constexpr (kTransparent || std::is_same_v<Key, K>) {
      return index_.find(key);
    } else {
      const K converted(key);
      return index_.find(converted);
    }
  }

  template <class... Args>
  iterator append(K key, Args&&... args) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    const auto entry = std::prev(entries_.end());
    try {
      index_.emplace(&entry->first, entry);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
    return iterator(entry);
  }

  void reindex() {
    index_.reserve(entries_.size());
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      index_.emplace(&entry->first, entry);
    }
  }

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

  Entries entries_;
  Index index_;
};

}  // namespace korvel::host

namespace korvel {
using host::OrderedMap;
}  // namespace korvel
