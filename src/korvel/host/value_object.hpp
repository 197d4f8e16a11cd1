// The map inside `Value`: insertion-ordered, with O(1) average lookups.
//
// `ValueObject` has the shape `nlohmann::basic_json` asks of its object type, so `Value` keeps
// nlohmann's whole interface. Entries sit in one contiguous buffer in insertion order; a map
// past a few entries also keeps a hash index, so a loop of lookups over a large map costs linear
// time, not quadratic. Assigning to an existing key keeps its place; erasing keeps the order of
// the rest (and costs time linear in the entries after it). Iterators and references into the
// map stay valid until the next insertion that grows it or the next erasure.
//
//   auto& entries = map.get_ref<korvel::Value::object_t&>();
//   entries.reserve(entries.size() + 2);
//   entries.emplace("id", id);           // keeps an existing "id"
//   entries.emplace_back("stamp", now);  // the caller knows "stamp" is absent: no look-up
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvel/host/internal/indexed_entries.hpp"
#include "korvel/host/internal/keyed_hash.hpp"

namespace korvel::host {

namespace internal {
// Hashes every text form a key may come as (std::string, std::string_view, C strings) alike,
// under the process's key, so that no outsider can pick keys that share a place in the index.
struct TextKeyHash : KeyedTextHash {
  // One byte from the length and the last byte, where the keys of one map usually differ; equal
  // keys share it, which is all a small map's scan needs.
  static std::uint8_t tag(std::string_view key) noexcept {
    return key.empty() ? 0
                       : static_cast<std::uint8_t>(key.size() * 31 +
                                                   static_cast<unsigned char>(key.back()));
  }
};
// Compares keys as text, testing the length and the last byte before the bytes in between:
// keys of one map often share a prefix ("field_1", "field_2") and differ at the end.
struct TextKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return a.size() == b.size() &&
           (a.empty() || (a.back() == b.back() && std::memcmp(a.data(), b.data(), a.size()) == 0));
  }
};
}  // namespace internal

// `IgnoredLess` and `IgnoredAllocator` fill the slots nlohmann passes to an object type; keys
// are compared for equality and hashed, never ordered.
template <class Key, class T, class IgnoredLess = void, class IgnoredAllocator = void>
class ValueObject {
  static_assert(std::is_same_v<Key, std::string>, "Value keys are std::string");
  using Entries = internal::IndexedEntries<Key, T, internal::TextKeyHash, internal::TextKeyEqual>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = value_type*;
  using const_pointer = const value_type*;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  // Transparent, which lets nlohmann look keys up as std::string_view or C strings.
  using key_compare = std::equal_to<>;

  ValueObject() noexcept = default;
  // Later duplicates of a key are ignored, as for `emplace`.
  template <class It,
            class = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
  ValueObject(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  ValueObject(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const value_type& entry : entries) emplace(entry.first, entry.second);
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cbegin() const noexcept { return entries_.begin(); }
  const_iterator cend() const noexcept { return entries_.end(); }
  pointer data() noexcept { return entries_.begin(); }
  const_pointer data() const noexcept { return entries_.begin(); }
  reference front() { return *begin(); }
  const_reference front() const { return *begin(); }
  reference back() { return *(end() - 1); }
  const_reference back() const { return *(end() - 1); }

  size_type size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.size() == 0; }
  size_type max_size() const noexcept { return std::numeric_limits<std::uint32_t>::max() - 1; }
  size_type capacity() const noexcept { return entries_.capacity(); }
  void reserve(size_type wanted) { entries_.reserve(wanted); }
  void clear() noexcept { entries_.clear(); }

  iterator find(std::string_view key) { return at_position(entries_.find(key)); }
  const_iterator find(std::string_view key) const { return at_position(entries_.find(key)); }
  size_type count(std::string_view key) const {
    return entries_.find(key) == Entries::npos ? 0 : 1;
  }
  bool contains(std::string_view key) const { return entries_.find(key) != Entries::npos; }

  T& at(std::string_view key) { return checked(find(key))->second; }
  const T& at(std::string_view key) const { return checked(find(key))->second; }

  // The value under `key`, appending a default one when absent.
  template <class KeyArg>
  T& operator[](KeyArg&& key) {
    return emplace(std::forward<KeyArg>(key)).first->second;
  }
  const T& operator[](std::string_view key) const { return at(key); }

  // Appends `key` with a value built from `args` unless the key is present (then nothing
  // changes). Returns the entry and whether it was appended.
  template <class KeyArg, class... Args>
  std::pair<iterator, bool> emplace(KeyArg&& key, Args&&... args) {
    const std::string_view text(key);
    if (const size_type found = entries_.find(text); found != Entries::npos) {
      return {begin() + found, false};
    }
    const size_type appended =
        entries_.append(std::forward<KeyArg>(key), std::forward<Args>(args)...);
    return {begin() + appended, true};  // begin() read after the append, which may reallocate
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return emplace(entry.first, entry.second);
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return emplace(entry.first, std::move(entry.second));
  }
  template <class It,
            class = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  // Appends an entry whose key the caller knows to be absent, skipping the look-up (a debug
  // build checks it): for keys taken from another map or a record's fields.
  template <class KeyArg, class... Args>
  reference emplace_back(KeyArg&& key, Args&&... args) {
    const size_type appended =
        entries_.append(std::forward<KeyArg>(key), std::forward<Args>(args)...);
    return begin()[appended];
  }

  // Fills this empty map with the keys of `other`, in its order, each with the value
  // `make(value)` builds from the value of `other` under that key, copying the index instead of
  // hashing each key again. When `make` throws, the map is left empty.
  template <class MakeValue>
  void copy_keys_of(const ValueObject& other, MakeValue make) {
    entries_.copy_keys_of(other.entries_, make);
  }

  size_type erase(std::string_view key) {
    const size_type found = entries_.find(key);
    if (found == Entries::npos) return 0;
    entries_.erase(found, found + 1);
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto from = static_cast<size_type>(first - cbegin());
    entries_.erase(from, static_cast<size_type>(last - cbegin()));
    return begin() + from;
  }

  // Equal when the same entries come in the same order, as `Value`'s `==` has always meant.
  friend bool operator==(const ValueObject& a, const ValueObject& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend auto operator<=>(const ValueObject& a, const ValueObject& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend struct internal::IndexInspector;

  iterator at_position(size_type position) {
    return position == Entries::npos ? end() : begin() + position;
  }
  const_iterator at_position(size_type position) const {
    return position == Entries::npos ? end() : begin() + position;
  }
  template <class It>
  It checked(It found) const {
    if (found == end()) throw std::out_of_range("key not found");
    return found;
  }

  Entries entries_;
};

}  // namespace korvel::host
