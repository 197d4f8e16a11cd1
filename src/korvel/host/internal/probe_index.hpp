// An open-addressing hash index over entries that live elsewhere.
//
// Each slot holds a payload naming one entry (its position, or a pointer to it; a
// value-initialised payload marks a free slot) and the low 32 bits of its key's hash, which place
// the slot, rebuild the index without hashing a key again and spare most key comparisons. The
// index is kept at most half full, and an erasure shifts the later slots of its probe run back,
// so no search stops early at a gap and no tombstones build up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "korvel/host/internal/large_buffer.hpp"

namespace korvel::host::internal {

// Defined by the tests, which measure the probe runs of a map's index through it.
struct IndexInspector;

template <class Payload>
class ProbeIndex {
 public:
  struct Slot {
    Payload payload{};
    std::uint32_t hash = 0;
  };

  ProbeIndex() noexcept = default;
  // A verbatim copy, which suits payloads that mean the same in the copy (positions).
  ProbeIndex(const ProbeIndex& other) {
    if (other.slots_ != nullptr) {
      slots_ = allocate_slots(other.slot_count());
      std::copy_n(other.slots_, other.slot_count(), slots_);
      mask_ = other.mask_;
    }
  }
  ProbeIndex(ProbeIndex&& other) noexcept { swap(other); }
  ProbeIndex& operator=(ProbeIndex other) noexcept {
    swap(other);
    return *this;
  }
  ~ProbeIndex() { release(); }

  void swap(ProbeIndex& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(mask_, other.mask_);
  }

  // Whether the index exists: an index is built once, when its map first needs one.
  bool built() const noexcept { return slots_ != nullptr; }

  // The payload of the entry with hash `hash` for which `matches(payload)` holds, or a free
  // payload when there is none.
  template <class Matches>
  Payload find(std::uint32_t hash, Matches&& matches) const {
    for (std::uint32_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.payload == Payload{}) return Payload{};
      if (slot.hash == hash && matches(slot.payload)) return slot.payload;
    }
  }

  // Makes the index hold `count` entries at most half full, keeping what it holds. Building an
  // index for the first time leaves it empty: the caller enters its entries with `place`.
  void reserve(std::size_t count) {
    const std::size_t slots = slots_for(count);
    if (slots_ != nullptr && slots <= slot_count()) return;
    Slot* const old = slots_;
    const std::size_t old_count = slot_count();
    slots_ = allocate_slots(slots);
    mask_ = static_cast<std::uint32_t>(slots - 1);
    if (old == nullptr) return;
    for (std::size_t at = 0; at < old_count; ++at) {
      if (old[at].payload != Payload{}) place(old[at].payload, old[at].hash);
    }
    release_buffer(old, old_count * sizeof(Slot));
  }

  // Whether the index has far more room than `count` entries need (it was reserved or its map
  // held more), so that a copy for that many is better built anew than copied slot by slot.
  bool oversized_for(std::size_t count) const noexcept {
    return slot_count() > 4 * slots_for(count);
  }

  // Enters an entry into an index with room for it (see `reserve`).
  void place(Payload payload, std::uint32_t hash) noexcept {
    std::uint32_t at = hash & mask_;
    while (slots_[at].payload != Payload{}) at = (at + 1) & mask_;
    slots_[at] = Slot{payload, hash};
  }

  // Removes the entry `payload`, whose hash is `hash`.
  void erase(Payload payload, std::uint32_t hash) noexcept {
    std::uint32_t gap = hash & mask_;
    while (slots_[gap].payload != payload) gap = (gap + 1) & mask_;
    for (std::uint32_t next = (gap + 1) & mask_; slots_[next].payload != Payload{};
         next = (next + 1) & mask_) {
      const std::uint32_t home = slots_[next].hash & mask_;
      // The slot at `next` may fill the gap unless its home lies cyclically in (gap, next].
      const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
      if (!stays) {
        slots_[gap] = slots_[next];
        gap = next;
      }
    }
    slots_[gap] = Slot{};
  }

  // Calls `change(payload)` with a writable reference to every payload held (to renumber them).
  template <class Change>
  void change_payloads(Change&& change) noexcept {
    for (std::size_t at = 0; at < slot_count(); ++at) {
      if (slots_[at].payload != Payload{}) change(slots_[at].payload);
    }
  }

  // Drops the index; the next `reserve` builds a new one.
  void reset() noexcept {
    release();
    slots_ = nullptr;
    mask_ = 0;
  }

 private:
  friend struct IndexInspector;

  // The slots that hold `count` entries at most half full.
  static std::size_t slots_for(std::size_t count) noexcept {
    std::size_t slots = 32;
    while (slots < 2 * count) slots *= 2;
    return slots;
  }

  std::size_t slot_count() const noexcept {
    return slots_ == nullptr ? 0 : static_cast<std::size_t>(mask_) + 1;
  }

  static Slot* allocate_slots(std::size_t count) {
    auto* slots = static_cast<Slot*>(allocate_buffer(count * sizeof(Slot)));
    std::uninitialized_value_construct_n(slots, count);
    return slots;
  }

  void release() noexcept {
    if (slots_ != nullptr) release_buffer(slots_, slot_count() * sizeof(Slot));
  }

  Slot* slots_ = nullptr;
  std::uint32_t mask_ = 0;
};

}  // namespace korvel::host::internal
