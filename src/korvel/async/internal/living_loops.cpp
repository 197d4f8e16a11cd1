#include "korvel/async/internal/living_loops.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "korvel/async/event_loop.hpp"

namespace korvel::async::internal {

namespace {

struct LivingLoops {
  std::mutex mutex;
  std::uint64_t last_serial = 0;
  // A process runs few loops at once: a scan beats a hash.
  std::vector<std::pair<std::uint64_t, EventLoop*>> loops;

  EventLoop* find(std::uint64_t serial) noexcept {
    const auto found = std::find_if(loops.begin(), loops.end(),
                                    [serial](const auto& entry) { return entry.first == serial; });
    return found == loops.end() ? nullptr : found->second;
  }
};

// Never destroyed: a loop that is a static of the host's may end after this file's statics.
LivingLoops& living_loops() {
  static auto* loops = new LivingLoops();
  return *loops;
}

}  // namespace

std::uint64_t enlist_loop(EventLoop& loop) {
  LivingLoops& living = living_loops();
  const std::lock_guard held(living.mutex);
  living.loops.emplace_back(living.last_serial + 1, &loop);
  return ++living.last_serial;
}

void retire_loop(std::uint64_t serial) noexcept {
  LivingLoops& living = living_loops();
  const std::lock_guard held(living.mutex);
  std::erase_if(living.loops, [serial](const auto& entry) { return entry.first == serial; });
}

bool loop_alive(std::uint64_t serial) noexcept {
  LivingLoops& living = living_loops();
  const std::lock_guard held(living.mutex);
  return living.find(serial) != nullptr;
}

bool post_to_living_loop(std::uint64_t serial, Callback& callback) {
  LivingLoops& living = living_loops();
  // Held through the post: the loop leaves the list before it is destroyed, so it cannot go while
  // the post is under way.
  const std::lock_guard held(living.mutex);
  EventLoop* loop = living.find(serial);
  if (loop == nullptr) return false;
  loop->call_soon_threadsafe(std::move(callback));
  return true;
}

}  // namespace korvel::async::internal
