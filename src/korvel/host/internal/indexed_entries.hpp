// The storage of `Value`'s maps: entries in one contiguous buffer, in insertion order, and past a
// few entries an open-addressing index from each key's hash to its position.
//
// Small maps (the common case: options, metadata, message fields) are searched by a scan, which
// beats hashing at that size and allocates nothing beyond the entries; a map that grows past
// `kScanLimit` builds its index once, so every later lookup is O(1) on average.
//
// The scan compares a one-byte tag per entry (`Hash::tag`, which equal keys share), eight at a
// time, and compares keys only where the tags agree.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "korvel/host/internal/large_buffer.hpp"
#include "korvel/host/internal/probe_index.hpp"

namespace korvel::host::internal {

template <class K, class V, class Hash, class KeyEqual>
class IndexedEntries {
 public:
  using value_type = std::pair<const K, V>;
  using size_type = std::size_t;
  static constexpr size_type npos = std::numeric_limits<size_type>::max();
  // Maps up to this size are searched by scanning their entries.
  static constexpr size_type kScanLimit = 16;

  IndexedEntries() noexcept = default;
  // Delegates first so that a copy of an entry that throws part-way destroys what was copied.
  IndexedEntries(const IndexedEntries& other) : IndexedEntries() {
    if (other.size_ > 0) grow(other.size_);
    for (const value_type& entry : other) {
      new (data_ + size_) value_type(entry);
      ++size_;
    }
    std::memcpy(tags_, other.tags_, sizeof tags_);
    // Positions and hashes are the same in the copy: the index is copied, not rebuilt.
    index_ = other.index_;
  }
  IndexedEntries(IndexedEntries&& other) noexcept { swap(other); }
  IndexedEntries& operator=(const IndexedEntries& other) {
    if (this != &other) {
      IndexedEntries copy(other);
      swap(copy);
    }
    return *this;
  }
  IndexedEntries& operator=(IndexedEntries&& other) noexcept {
    if (this != &other) {
      IndexedEntries taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~IndexedEntries() {
    destroy_all();
    release();
  }

  void swap(IndexedEntries& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    index_.swap(other.index_);
    std::swap(tags_, other.tags_);
  }

  value_type* begin() noexcept { return data_; }
  value_type* end() noexcept { return data_ + size_; }
  const value_type* begin() const noexcept { return data_; }
  const value_type* end() const noexcept { return data_ + size_; }
  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }

  // The position of `key`, or npos.
  template <class Key>
  size_type find(const Key& key) const {
    if (!index_.built()) return scan(key);
    const std::uint32_t found = index_.find(hash_of(key), [&](std::uint32_t position) {
      return equal_(data_[position - 1].first, key);
    });
    return found == 0 ? npos : found - 1;
  }

  // Appends an entry for `key` built from `args` unless the key is present. Returns the entry's
  // position and whether it was appended.
  template <class Key, class... Args>
  std::pair<size_type, bool> try_emplace(Key&& key, Args&&... args) {
    if (const size_type found = find(key); found != npos) return {found, false};
    return {append(std::forward<Key>(key), std::forward<Args>(args)...), true};
  }

  // Appends an entry whose key the caller knows to be absent (a debug build checks it), skipping
  // the look-up. Returns its position.
  template <class Key, class... Args>
  size_type append(Key&& key, Args&&... args) {
    assert(find(key) == npos && "append of a key already present");
    if (size_ == capacity_) {
      grow(size_ + 1, std::forward<Key>(key), std::forward<Args>(args)...);
    } else {
      build_entry(data_ + size_, std::forward<Key>(key), std::forward<Args>(args)...);
    }
    const size_type position = size_++;
    if (position < kScanLimit) tags_[position] = Hash::tag(data_[position].first);
    if (index_.built() || size_ > kScanLimit) index_new_entry(position);
    return position;
  }

  // Fills this empty map with the keys of `other`, in its order, each with the value
  // `make(value)` builds from the value of `other` under that key; the positions and hashes are
  // the same, so the index is copied, not rebuilt, unless it has far more room than the entries
  // need (then the copy indexes its entries anew, at a cost in proportion to them, not to that
  // room). When `make` throws, the map is left empty.
  template <class MakeValue>
  void copy_keys_of(const IndexedEntries& other, MakeValue make) {
    assert(size_ == 0 && "copy_keys_of fills an empty map");
    if (other.size_ == 0) return;
    if (capacity_ < other.size_) grow(other.size_);
    try {
      for (const value_type& entry : other) {
        new (data_ + size_) value_type(entry.first, make(entry.second));
        ++size_;
      }
      if (!other.index_.oversized_for(size_)) {
        index_ = other.index_;
        std::memcpy(tags_, other.tags_, sizeof tags_);
      } else {
        // The tags of a map with an index are not kept up to date by erasures: the copy, which
        // may go without one, takes its own.
        for (size_type i = 0; i < std::min(size_, kScanLimit); ++i) {
          tags_[i] = Hash::tag(data_[i].first);
        }
        if (size_ > kScanLimit) index_new_entry(size_ - 1);  // builds the index of every entry
      }
    } catch (...) {
      clear();
      throw;
    }
  }

  // Removes the entries in [first, last), keeping the order of the rest.
  void erase(size_type first, size_type last) {
    if (first >= last) return;
    const size_type count = last - first;
    if (index_.built()) {
      for (size_type i = first; i < last; ++i) {
        index_.erase(static_cast<std::uint32_t>(i) + 1, hash_of(data_[i].first));
      }
      if (last < size_) {
        index_.change_payloads([last, count](std::uint32_t& position) {
          if (position > last) position -= static_cast<std::uint32_t>(count);
        });
      }
    }
    for (size_type i = first; i < last; ++i) data_[i].~value_type();
    for (size_type i = last; i < size_; ++i) relocate(data_ + i, data_ + i - count);
    if (last < kScanLimit) std::memmove(tags_ + first, tags_ + last, kScanLimit - last);
    size_ -= count;
  }

  // Makes room for `wanted` entries without a further allocation.
  void reserve(size_type wanted) {
    if (wanted > capacity_) grow(wanted);
    if (wanted > kScanLimit && index_.built()) index_.reserve(wanted);
  }

  void clear() noexcept {
    destroy_all();
    size_ = 0;
    index_.reset();
  }

 private:
  friend struct IndexInspector;

  // The position of `key` among the entries of a map without an index: the tags of eight entries
  // are compared at once, and a key only where its tag agrees.
  template <class Key>
  size_type scan(const Key& key) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const std::uint64_t wanted = kOnes * Hash::tag(key);
    for (size_type base = 0; base < size_; base += 8) {
      std::uint64_t word;
      std::memcpy(&word, tags_ + base, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = byte_swapped(word);
      const std::uint64_t diff = word ^ wanted;
      // A high bit marks each byte that may be zero (every zero byte is marked; a byte above one
      // may be marked too, which the key comparison sorts out).
      std::uint64_t candidates = (diff - kOnes) & ~diff & kHighs;
      const size_type in_word = std::min<size_type>(8, size_ - base);
      if (in_word < 8) candidates &= (std::uint64_t{1} << (8 * in_word)) - 1;
      while (candidates != 0) {
        const size_type at = base + static_cast<size_type>(std::countr_zero(candidates)) / 8;
        if (equal_(data_[at].first, key)) return at;
        candidates &= candidates - 1;
      }
    }
    return npos;
  }

  static std::uint64_t byte_swapped(std::uint64_t word) noexcept {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped |= ((word >> (8 * i)) & 0xFF) << (8 * (7 - i));
    return swapped;
  }

  template <class Key>
  std::uint32_t hash_of(const Key& key) const {
    return static_cast<std::uint32_t>(hasher_(key));
  }

  // Builds the entry at `to` from the one at `from` and ends `from`. The key is moved although it
  // is const to users: the source is destroyed at once, so no one sees the moved-from key.
  static void relocate(value_type* from, value_type* to) noexcept {
    static_assert(
        std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>,
        "entries relocate by moving, which must not throw");
    new (to) value_type(std::piecewise_construct,
                        std::forward_as_tuple(std::move(const_cast<K&>(from->first))),
                        std::forward_as_tuple(std::move(from->second)));
    from->~value_type();
  }

  // Moves the entries to a buffer with room for `wanted`. Given the parts of a new entry, it first
  // builds that entry after them in the new buffer: the parts may refer to an entry of this map
  // (as they may for a std::vector), which the move would end.
  template <class... Parts>
  void grow(size_type wanted, Parts&&... new_entry) {
    if (wanted > std::numeric_limits<std::uint32_t>::max() - 1) {
      throw std::length_error("map too large");
    }
    const size_type capacity = std::max({wanted, capacity_ * 2, size_type{4}});
    auto* data = static_cast<value_type*>(allocate_buffer(capacity * sizeof(value_type)));
    if constexpr (sizeof...(Parts) > 0) {
      try {
        build_entry(data + size_, std::forward<Parts>(new_entry)...);
      } catch (...) {
        release_buffer(data, capacity * sizeof(value_type));
        throw;
      }
    }
    for (size_type i = 0; i < size_; ++i) relocate(data_ + i, data + i);
    release();
    data_ = data;
    capacity_ = capacity;
  }

  template <class Key, class... Args>
  static void build_entry(value_type* at, Key&& key, Args&&... args) {
    new (at) value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
  }

  void release() noexcept {
    if (data_ != nullptr) release_buffer(data_, capacity_ * sizeof(value_type));
  }

  void destroy_all() noexcept {
    for (size_type i = 0; i < size_; ++i) data_[i].~value_type();
  }

  // Enters the entry at `position` in the index (whose payloads are positions plus one, 0 being a
  // free slot), building the index when there is none and keeping it at most half full.
  void index_new_entry(size_type position) {
    if (!index_.built()) {
      index_.reserve(std::max(size_, capacity_));
      for (size_type i = 0; i < size_; ++i) {
        index_.place(static_cast<std::uint32_t>(i) + 1, hash_of(data_[i].first));
      }
      return;  // the new index holds every entry already
    }
    index_.reserve(size_);
    index_.place(static_cast<std::uint32_t>(position) + 1, hash_of(data_[position].first));
  }

  value_type* data_ = nullptr;
  size_type size_ = 0;
  size_type capacity_ = 0;
  ProbeIndex<std::uint32_t> index_;
  // The tags of the first `kScanLimit` entries, which a map without an index scans.
  std::uint8_t tags_[kScanLimit] = {};
  [[no_unique_address]] Hash hasher_;
  [[no_unique_address]] KeyEqual equal_;
};

}  // namespace korvel::host::internal
