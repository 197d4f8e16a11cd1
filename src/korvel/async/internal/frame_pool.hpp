// Per-thread pool of coroutine frames.
//
// Every `Task`, `Generator` and task record is allocated here: an await of a coroutine that does
// not suspend costs little more than the call, because a freed frame of the same size class is
// reused by the next coroutine instead of going back to the heap. The fast paths are inline and
// read the cache straight from the thread pointer (initial-exec TLS), with no call into the
// library; a host that loads korvel with dlopen relies on glibc's reserve of static TLS for these
// few hundred bytes. Sanitizer builds poison cached frames, so every translation unit must agree
// on ASan (as with libstdc++'s container annotations).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KORVEL_FRAME_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KORVEL_FRAME_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KORVEL_FRAME_POISON(address, size) ((void)(address), (void)(size))
#define KORVEL_FRAME_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace korvel::async::internal {

inline constexpr std::size_t kFrameGranule = 64;
inline constexpr std::size_t kFrameClasses = 32;  // frames up to 2 KiB are pooled
// Bounds what one thread keeps idle per size class (at most 2 KiB * 1024 = 2 MiB).
inline constexpr std::size_t kMaxCachedFrames = 1024;

// A cached frame's first bytes: the next cached frame and how many are cached from here on, so
// taking a frame touches only the list head.
struct FreeFrame {
  FreeFrame* next;
  std::size_t depth;
};
// Sanitizer builds poison a cached frame except for its FreeFrame header.
inline constexpr std::size_t kFreeFrameHeader = sizeof(FreeFrame);

struct FrameCache {
  FreeFrame* heads[kFrameClasses];
  bool armed;   // the thread-exit release is registered
  bool closed;  // released at thread exit: frames freed later go straight to the heap
};

extern constinit thread_local FrameCache frame_cache __attribute__((tls_model("initial-exec")));

void* allocate_frame_slow(std::size_t size);
void free_frame_slow(void* frame, std::size_t size) noexcept;

// Returns storage for `size` bytes, from this thread's cache when one of the size class is free.
inline void* allocate_frame(std::size_t size) {
  const std::size_t index = (size - 1) / kFrameGranule;
  if (index < kFrameClasses) {
    if (FreeFrame* frame = frame_cache.heads[index]) {
      KORVEL_FRAME_UNPOISON(frame, (index + 1) * kFrameGranule);
      frame_cache.heads[index] = frame->next;
      return frame;
    }
  }
  return allocate_frame_slow(size);
}

// Returns storage obtained from `allocate_frame(size)`; any thread may free it.
inline void free_frame(void* frame, std::size_t size) noexcept {
  const std::size_t index = (size - 1) / kFrameGranule;
  if (index < kFrameClasses && frame_cache.armed) {
    FreeFrame* head = frame_cache.heads[index];
    const std::size_t depth = head != nullptr ? head->depth + 1 : 1;
    if (depth <= kMaxCachedFrames) {
      auto* free = static_cast<FreeFrame*>(frame);
      free->next = head;
      free->depth = depth;
      frame_cache.heads[index] = free;
      KORVEL_FRAME_POISON(static_cast<char*>(frame) + kFreeFrameHeader,
                          (index + 1) * kFrameGranule - kFreeFrameHeader);
      return;
    }
  }
  free_frame_slow(frame, size);
}

// A base whose derived objects (coroutine promises, hence their frames, and task records) are
// allocated in this pool.
struct PooledFrame {
  static void* operator new(std::size_t size) { return allocate_frame(size); }
  static void operator delete(void* frame, std::size_t size) noexcept { free_frame(frame, size); }
};

}  // namespace korvel::async::internal
