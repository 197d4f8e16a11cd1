// A loop watched after its end, for tests of objects that outlive the loop they ran on (a host
// keeps a stream or a transport past `async::run` and drops it later): the loop is built in
// storage of this helper's own, and once destroyed its bytes are filled with a pattern and, under
// AddressSanitizer, made unaddressable. A later drop that still reads or writes the dead loop is
// reported by ASan (the dev build); one that writes it shows as changed bytes in any build.
//
//   EndedLoop loop;
//   loop.run(open_and_keep(&kept));  // the loop ends here
//   drop_on(true, [&] { kept.reset(); });  // dropped after it, on another thread
//   EXPECT_EQ(loop.bytes_changed(), 0U);
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/task.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace korvel::test_support {

class EndedLoop {
 public:
  explicit EndedLoop(async::LoopOptions options = {}) : options_(options) {}
  ~EndedLoop() { make_addressable(); }
  EndedLoop(const EndedLoop&) = delete;
  EndedLoop& operator=(const EndedLoop&) = delete;

  // Runs `task` to completion on the loop (main's outcome, as `async::run`), then destroys the
  // loop. Once per helper.
  template <class T>
  T run(async::Task<T> task) {
    auto* loop = new (storage_.get()) async::DefaultEventLoop(options_);
    struct End {
      EndedLoop& self;
      async::DefaultEventLoop* loop;
      ~End() {
        loop->~DefaultEventLoop();
        std::fill_n(self.storage_.get(), kSize, kPattern);
        self.make_unaddressable();
      }
    } end{*this, loop};
    return loop->run_until_complete(std::move(task));
  }

  // The bytes of the dead loop written since it was destroyed.
  std::size_t bytes_changed() {
    make_addressable();
    const std::size_t changed = static_cast<std::size_t>(std::count_if(
        storage_.get(), storage_.get() + kSize, [](std::byte byte) { return byte != kPattern; }));
    make_unaddressable();
    return changed;
  }

 private:
  static constexpr std::size_t kSize = sizeof(async::DefaultEventLoop);
  static constexpr std::byte kPattern{0x5a};
  static_assert(alignof(async::DefaultEventLoop) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  void make_unaddressable() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(storage_.get(), kSize);
#endif
  }
  void make_addressable() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(storage_.get(), kSize);
#endif
  }

  async::LoopOptions options_;
  std::unique_ptr<std::byte[]> storage_ = std::make_unique<std::byte[]>(kSize);
};

// Runs `drop` here, or on a thread of its own (joined) as a host drops on main what a loop run on
// a worker of its left behind.
template <class Drop>
void drop_on(bool another_thread, Drop drop) {
  if (another_thread) {
    std::thread(std::move(drop)).join();
  } else {
    drop();
  }
}

}  // namespace korvel::test_support
