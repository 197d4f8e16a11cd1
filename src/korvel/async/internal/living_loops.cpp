#include "korvel/async/internal/living_loops.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "korvel/async/event_loop.hpp"

namespace korvel::async::internal {

namespace {

struct LivingLoop {
  std::uint64_t serial;
  EventLoop* loop;
  // Posts to the loop under way outside the mutex: the loop stays on the list until they end.
  unsigned posting = 0;
  // Set once the loop began to leave: it takes no new post, so its wait for those under way ends.
  bool retiring = false;
};

struct LivingLoops {
  std::mutex mutex;
  std::condition_variable posts_ended;
  std::uint64_t last_serial = 0;
  // A process runs few loops at once: a scan beats a hash.
  std::vector<LivingLoop> loops;

  LivingLoop* find(std::uint64_t serial) noexcept {
    const auto found = std::find_if(loops.begin(), loops.end(), [serial](const LivingLoop& entry) {
      return entry.serial == serial;
    });
    return found == loops.end() ? nullptr : &*found;
  }
};

LivingLoops& living_loops();

// The child of a fork runs only the thread that forked: the list is held across the fork so that
// the child finds it whole, and the posts other threads had under way never end there, so the
// child starts with none and with a condition variable of its own (the old one may still count
// the parent's waiters).
void hold_for_fork() { living_loops().mutex.lock(); }
void release_after_fork() { living_loops().mutex.unlock(); }
void release_in_child() {
  LivingLoops& living = living_loops();
  for (LivingLoop& entry : living.loops) entry.posting = 0;
  new (&living.posts_ended) std::condition_variable();
  living.mutex.unlock();
}

// Never destroyed: a loop that is a static of the host's may end after this file's statics.
LivingLoops& living_loops() {
  static auto* loops = [] {
    auto* made = new LivingLoops();
    ::pthread_atfork(&hold_for_fork, &release_after_fork, &release_in_child);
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
  PostUnderWay(LivingLoops& living, std::uint64_t serial) noexcept
      : living_(living), serial_(serial) {}
  PostUnderWay(const PostUnderWay&) = delete;
  PostUnderWay& operator=(const PostUnderWay&) = delete;
  ~PostUnderWay() {
    const std::lock_guard held(living_.mutex);
    LivingLoop* entry = living_.find(serial_);
    if (--entry->posting == 0 && entry->retiring) living_.posts_ended.notify_all();
  }

 private:
  LivingLoops& living_;
  std::uint64_t serial_;
};

}  // namespace

std::uint64_t enlist_loop(EventLoop& loop) {
  LivingLoops& living = living_loops();
  const std::lock_guard held(living.mutex);
  living.loops.push_back(LivingLoop{living.last_serial + 1, &loop});
  return ++living.last_serial;
}

void retire_loop(std::uint64_t serial) noexcept {
  LivingLoops& living = living_loops();
  std::unique_lock held(living.mutex);
  LivingLoop* entry = living.find(serial);
  if (entry == nullptr) return;
  entry->retiring = true;
  living.posts_ended.wait(held, [&] { return living.find(serial)->posting == 0; });
  std::erase_if(living.loops, [serial](const LivingLoop& entry) { return entry.serial == serial; });
}

bool loop_alive(std::uint64_t serial) noexcept {
  LivingLoops& living = living_loops();
  const std::lock_guard held(living.mutex);
  const LivingLoop* entry = living.find(serial);
  return entry != nullptr && !entry->retiring;
}

bool post_to_living_loop(std::uint64_t serial, Callback& callback) {
  LivingLoops& living = living_loops();
  EventLoop* loop = nullptr;
  {
    const std::lock_guard held(living.mutex);
    LivingLoop* entry = living.find(serial);
    if (entry == nullptr || entry->retiring) return false;
    ++entry->posting;
    loop = entry->loop;
  }
  // Posted outside the mutex: a loop's post may wait (a host's loop with a full queue), and what
  // other threads do with the list (make or end a loop, drop another loop's handle) must not wait
  // with it.
  const PostUnderWay under_way(living, serial);
  loop->call_soon_threadsafe(std::move(callback));
  return true;
}

}  // namespace korvel::async::internal
