// The storage both insertion-ordered maps share: entries in one contiguous buffer, in insertion
// order, and past a few entries an open-addressing index from each key's hash to its position.
//
// Small maps (the common case: options, metadata, message fields) are searched by a scan, which
// beats hashing at that size and allocates nothing beyond the entries; a map that grows past
// `kScanLimit` builds its index once, so every later lookup is O(1) on average.
//
// The scan compares a one-byte tag per entry (`Hash::tag`, which equal keys share), eight at a
// time, and compares keys only where the tags agree. Large buffers are advised onto 2 MiB pages:
// a look-up in a large map touches two random places (its index slot and its entry), and with
// small pages each of them also misses the processor's address cache.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace korvel::host::internal {

// Raw storage for entries and index slots; buffers of 2 MiB or more are advised onto large pages
// where the system offers them (the test of that lives in the .cpp, away from installed headers).
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* memory, std::size_t bytes) noexcept;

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
    if (other.slots_ != nullptr) {
      // Positions and hashes are the same in the copy: the index is copied, not rebuilt.
      slots_ = allocate_slots(other.slot_mask_ + std::size_t{1});
      std::copy_n(other.slots_, other.slot_mask_ + std::size_t{1}, slots_);
      slot_mask_ = other.slot_mask_;
    }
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
    release_slots();
  }

  void swap(IndexedEntries& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(slots_, other.slots_);
    std::swap(slot_mask_, other.slot_mask_);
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
    if (slots_ == nullptr) return scan(key);
    const auto hash = hash_of(key);
    for (std::uint32_t at = hash & slot_mask_;; at = (at + 1) & slot_mask_) {
      const Slot& slot = slots_[at];
      if (slot.position == 0) return npos;
      if (slot.hash == hash && equal_(data_[slot.position - 1].first, key)) {
        return slot.position - 1;
      }
    }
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
    if (size_ == capacity_) grow(size_ + 1);
    new (data_ + size_)
        value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                   std::forward_as_tuple(std::forward<Args>(args)...));
    const size_type position = size_++;
    if (position < kScanLimit) tags_[position] = Hash::tag(data_[position].first);
    if (slots_ != nullptr || size_ > kScanLimit) index_new_entry(position);
    return position;
  }

  // Removes the entries in [first, last), keeping the order of the rest.
  void erase(size_type first, size_type last) {
    if (first >= last) return;
    const size_type count = last - first;
    if (slots_ != nullptr) {
      for (size_type i = first; i < last; ++i) unindex(i);
      if (last < size_) {
        for (std::uint32_t at = 0; at <= slot_mask_; ++at) {
          if (slots_[at].position > last) slots_[at].position -= static_cast<std::uint32_t>(count);
        }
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
    if (wanted > kScanLimit && slots_ != nullptr) reserve_slots(wanted);
  }

  void clear() noexcept {
    destroy_all();
    size_ = 0;
    release_slots();
    slots_ = nullptr;
    slot_mask_ = 0;
  }

 private:
  // An index slot: the entry's position plus one (0 marks a free slot) and the low bits of its
  // key's hash, which place the slot and spare most key comparisons.
  struct Slot {
    std::uint32_t position = 0;
    std::uint32_t hash = 0;
  };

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

  void grow(size_type wanted) {
    if (wanted > std::numeric_limits<std::uint32_t>::max() - 1) {
      throw std::length_error("map too large");
    }
    const size_type capacity = std::max({wanted, capacity_ * 2, size_type{4}});
    auto* data = static_cast<value_type*>(allocate_buffer(capacity * sizeof(value_type)));
    for (size_type i = 0; i < size_; ++i) relocate(data_ + i, data + i);
    release();
    data_ = data;
    capacity_ = capacity;
  }

  void release() noexcept {
    if (data_ != nullptr) release_buffer(data_, capacity_ * sizeof(value_type));
  }

  static Slot* allocate_slots(std::size_t count) {
    auto* slots = static_cast<Slot*>(allocate_buffer(count * sizeof(Slot)));
    std::uninitialized_value_construct_n(slots, count);
    return slots;
  }

  void release_slots() noexcept {
    if (slots_ != nullptr) release_buffer(slots_, (slot_mask_ + std::size_t{1}) * sizeof(Slot));
  }

  void destroy_all() noexcept {
    for (size_type i = 0; i < size_; ++i) data_[i].~value_type();
  }

  // Enters the entry at `position` in the index, building the index when there is none and
  // keeping it at most half full.
  void index_new_entry(size_type position) {
    if (slots_ == nullptr) {
      reserve_slots(std::max(size_, capacity_));
      return;  // the new index holds every entry already
    }
    if (2 * size_ > static_cast<size_type>(slot_mask_) + 1) reserve_slots(size_);
    place(static_cast<std::uint32_t>(position) + 1, hash_of(data_[position].first));
  }

  // Makes the index hold `wanted` entries at most half full: a new index takes every entry, a
  // grown one the entries the old one held.
  void reserve_slots(size_type wanted) {
    std::size_t slots = 32;
    while (slots < 2 * wanted) slots *= 2;
    if (slots_ != nullptr && slots <= static_cast<std::size_t>(slot_mask_) + 1) return;
    Slot* const old = slots_;
    const std::uint32_t old_mask = slot_mask_;
    slots_ = allocate_slots(slots);
    slot_mask_ = static_cast<std::uint32_t>(slots - 1);
    if (old != nullptr) {
      for (std::uint32_t at = 0; at <= old_mask; ++at) {
        if (old[at].position != 0) place(old[at].position, old[at].hash);
      }
      release_buffer(old, (old_mask + std::size_t{1}) * sizeof(Slot));
    } else {
      for (size_type i = 0; i < size_; ++i) {
        place(static_cast<std::uint32_t>(i) + 1, hash_of(data_[i].first));
      }
    }
  }

  void place(std::uint32_t position, std::uint32_t hash) noexcept {
    std::uint32_t at = hash & slot_mask_;
    while (slots_[at].position != 0) at = (at + 1) & slot_mask_;
    slots_[at] = Slot{position, hash};
  }

  // Frees the slot of the entry at `position`, shifting later slots of its probe run back so
  // that no search stops early at the gap.
  void unindex(size_type position) noexcept {
    std::uint32_t gap = hash_of(data_[position].first) & slot_mask_;
    while (slots_[gap].position != position + 1) gap = (gap + 1) & slot_mask_;
    for (std::uint32_t next = (gap + 1) & slot_mask_; slots_[next].position != 0;
         next = (next + 1) & slot_mask_) {
      const std::uint32_t home = slots_[next].hash & slot_mask_;
      // The slot at `next` may fill the gap unless its home lies cyclically in (gap, next].
      const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
      if (!stays) {
        slots_[gap] = slots_[next];
        gap = next;
      }
    }
    slots_[gap] = Slot{};
  }

  value_type* data_ = nullptr;
  size_type size_ = 0;
  size_type capacity_ = 0;
  Slot* slots_ = nullptr;
  std::uint32_t slot_mask_ = 0;
  // The tags of the first `kScanLimit` entries, which a map without an index scans.
  std::uint8_t tags_[kScanLimit] = {};
  [[no_unique_address]] Hash hasher_;
  [[no_unique_address]] KeyEqual equal_;
};

}  // namespace korvel::host::internal
