#include "korvel/async/internal/living_loops.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <utility>

#include "korvel/async/event_loop.hpp"

namespace korvel::async::internal {

namespace {

// Every change to the list is one atomic step, and nothing of it is ever locked: a host's at-fork
// handler, whichever order it was registered in, may make or end a loop on any thread while a
// fork is under way, and the child finds the list as it was before or after each step. A step
// another thread was in the middle of at the fork leaves at most a slot the child never uses.
//
// A loop owns one slot while it lives. Its serial number names the slot and the slot's
// generation, so a serial whose loop has gone never matches the slot's next owner.
constexpr std::uint64_t kGenerationShift = 32;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kGenerationShift) - 1;
// A slot's state: its generation above, then whether a loop holds it, whether that loop has begun
// to leave (it takes no new post, so its wait for those under way ends), and the posts to it under
// way outside the list.
constexpr std::uint64_t kHeld = std::uint64_t{1} << 31;
constexpr std::uint64_t kRetiring = std::uint64_t{1} << 30;
constexpr std::uint64_t kPostingMask = kRetiring - 1;

std::uint64_t generation_of(std::uint64_t word) noexcept { return word >> kGenerationShift; }

struct Slot {
  std::atomic<std::uint64_t> state{0};
  std::atomic<EventLoop*> loop{nullptr};
  std::atomic<std::uint32_t> next_free{0};  // the free slot below this one, by index + 1
};

// Slots are never moved or freed, so that a thread may read one while another grows the list:
// chunk k holds kFirstChunk << k slots, after those of the chunks before it.
constexpr std::size_t kFirstChunk = 32;
constexpr std::size_t kChunks = 27;

struct LivingLoops {
  // The process whose posts the slots count, or its id negated while one of its threads forgets
  // the posts counted before it was forked (`count_in_this_process`).
  std::atomic<pid_t> counting_for{::getpid()};
  std::array<std::atomic<Slot*>, kChunks> chunks{};
  std::atomic<std::uint32_t> slots_taken{0};
  // The free slots, a stack: its top's index + 1 below, a count of the changes above against a
  // slot popped and pushed back between one thread's read of the top and its change.
  std::atomic<std::uint64_t> free_top{0};

  static std::pair<std::size_t, std::size_t> place(std::uint32_t index) noexcept {
    const std::size_t chunk = std::bit_width(index / kFirstChunk + 1) - 1;
    return {chunk, index - kFirstChunk * ((std::size_t{1} << chunk) - 1)};
  }

  Slot& slot(std::uint32_t index) noexcept {
    const auto [chunk, offset] = place(index);
    return chunks[chunk].load(std::memory_order_acquire)[offset];
  }

  Slot& fresh_slot(std::uint32_t index) {
    const auto [chunk, offset] = place(index);
    Slot* slots = chunks[chunk].load(std::memory_order_acquire);
    if (slots == nullptr) {
      Slot* made = new Slot[kFirstChunk << chunk];
      if (chunks[chunk].compare_exchange_strong(slots, made, std::memory_order_acq_rel)) {
        slots = made;
      } else {
        delete[] made;
      }
    }
    return slots[offset];
  }

  std::uint32_t take_slot() {
    std::uint64_t top = free_top.load(std::memory_order_acquire);
    while ((top & kIndexMask) != 0) {
      const auto index = static_cast<std::uint32_t>((top & kIndexMask) - 1);
      const std::uint64_t below = slot(index).next_free.load(std::memory_order_relaxed);
      const std::uint64_t changed = ((generation_of(top) + 1) << kGenerationShift) | below;
      if (free_top.compare_exchange_weak(top, changed, std::memory_order_acq_rel)) return index;
    }
    const std::uint32_t index = slots_taken.fetch_add(1, std::memory_order_relaxed);
    fresh_slot(index);
    return index;
  }

  void give_back(std::uint32_t index) noexcept {
    Slot& given = slot(index);
    std::uint64_t top = free_top.load(std::memory_order_relaxed);
    do {
      given.next_free.store(static_cast<std::uint32_t>(top & kIndexMask),
                            std::memory_order_relaxed);
    } while (!free_top.compare_exchange_weak(
        top, ((generation_of(top) + 1) << kGenerationShift) | (index + 1),
        std::memory_order_acq_rel, std::memory_order_relaxed));
  }

  // The slot `serial` names, or null when no loop ever took that number.
  Slot* find(std::uint64_t serial) noexcept {
    const auto index = static_cast<std::uint32_t>(serial & kIndexMask);
    return index < slots_taken.load(std::memory_order_acquire) ? &slot(index) : nullptr;
  }
};

// Whether `word` is the state of a slot held by loop `serial`.
bool held_by(std::uint64_t word, std::uint64_t serial) noexcept {
  return (word & kHeld) != 0 && generation_of(word) == generation_of(serial);
}

LivingLoops& living_loops();

// The child of a fork runs only the thread that forked: the posts the parent's threads had under
// way never end there. The first of the child's threads to post to a loop or end one forgets
// them, before any post of the child's own is counted: the library's child handler, or a host's
// child handler run before it, or a thread that one started. Other threads of the child wait
// meanwhile, each a few steps per loop on the list.
void count_in_this_process() noexcept {
  LivingLoops& living = living_loops();
  const pid_t self = ::getpid();
  pid_t seen = living.counting_for.load(std::memory_order_acquire);
  while (seen != self) {
    if (seen == -self) {
      living.counting_for.wait(seen, std::memory_order_acquire);
      seen = living.counting_for.load(std::memory_order_acquire);
    } else if (living.counting_for.compare_exchange_weak(seen, -self, std::memory_order_acquire)) {
      const std::uint32_t taken = living.slots_taken.load(std::memory_order_relaxed);
      for (std::uint32_t index = 0; index < taken; ++index) {
        const auto [chunk, offset] = LivingLoops::place(index);
        Slot* slots = living.chunks[chunk].load(std::memory_order_relaxed);
        if (slots != nullptr) {
          slots[offset].state.fetch_and(~kPostingMask, std::memory_order_relaxed);
        }
      }
      living.counting_for.store(self, std::memory_order_release);
      living.counting_for.notify_all();
      return;
    }
  }
}

// Never destroyed: a loop that is a static of the host's may end after this file's statics.
LivingLoops& living_loops() {
  static auto* loops = [] {
    auto* made = new LivingLoops();
    // The child forgets the parent's posts before its own code goes on, so that what the
    // counts are for is always the process itself or the one that forked it.
    ::pthread_atfork(nullptr, nullptr, &count_in_this_process);
    return made;
  }();
  return *loops;
}

// Made as the library loads, while one thread runs: a fork landing while another thread makes the
// list for the first time would leave the child waiting for good on a making no thread of its own
// finishes.
[[maybe_unused]] const LivingLoops& made_at_load = living_loops();

// Ends a post's hold on its loop, however the post ended.
class PostUnderWay {
 public:
  explicit PostUnderWay(Slot& slot) noexcept : slot_(slot) {}
  PostUnderWay(const PostUnderWay&) = delete;
  PostUnderWay& operator=(const PostUnderWay&) = delete;
  ~PostUnderWay() {
    const std::uint64_t left = slot_.state.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((left & kPostingMask) == 0 && (left & kRetiring) != 0) slot_.state.notify_all();
  }

 private:
  Slot& slot_;
};

}  // namespace

std::uint64_t enlist_loop(EventLoop& loop) {
  LivingLoops& living = living_loops();
  const std::uint32_t index = living.take_slot();
  Slot& slot = living.slot(index);
  slot.loop.store(&loop, std::memory_order_relaxed);
  const std::uint64_t generation = generation_of(slot.state.load(std::memory_order_relaxed)) + 1;
  slot.state.store((generation << kGenerationShift) | kHeld, std::memory_order_release);
  return (generation << kGenerationShift) | index;
}

void retire_loop(std::uint64_t serial) noexcept {
  LivingLoops& living = living_loops();
  count_in_this_process();
  Slot* slot = living.find(serial);
  if (slot == nullptr) return;
  std::uint64_t word = slot->state.load(std::memory_order_acquire);
  do {
    if (!held_by(word, serial) || (word & kRetiring) != 0) return;
  } while (!slot->state.compare_exchange_weak(word, word | kRetiring, std::memory_order_acq_rel));
  word |= kRetiring;
  while ((word & kPostingMask) != 0) {
    slot->state.wait(word, std::memory_order_acquire);
    word = slot->state.load(std::memory_order_acquire);
  }
  slot->loop.store(nullptr, std::memory_order_relaxed);
  slot->state.store(generation_of(serial) << kGenerationShift, std::memory_order_release);
  living.give_back(static_cast<std::uint32_t>(serial & kIndexMask));
}

bool loop_alive(std::uint64_t serial) noexcept {
  Slot* slot = living_loops().find(serial);
  if (slot == nullptr) return false;
  const std::uint64_t word = slot->state.load(std::memory_order_acquire);
  return held_by(word, serial) && (word & kRetiring) == 0;
}

bool post_to_living_loop(std::uint64_t serial, Callback& callback) {
  count_in_this_process();
  Slot* slot = living_loops().find(serial);
  if (slot == nullptr) return false;
  std::uint64_t word = slot->state.load(std::memory_order_acquire);
  do {
    if (!held_by(word, serial) || (word & kRetiring) != 0) return false;
  } while (!slot->state.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel));
  // Posted outside any lock: a loop's post may wait (a host's loop with a full queue), and what
  // other threads do with the list (make or end a loop, drop another loop's handle) must not wait
  // with it. The count held keeps the loop from leaving until the post ends.
  const PostUnderWay under_way(*slot);
  slot->loop.load(std::memory_order_relaxed)->call_soon_threadsafe(std::move(callback));
  return true;
}

}  // namespace korvel::async::internal
