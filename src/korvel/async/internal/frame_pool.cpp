#include "korvel/async/internal/frame_pool.hpp"

#include <new>

namespace korvel::async::internal {

constinit thread_local FrameCache frame_cache __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Frees the thread's cached frames when the thread ends. A thread-local with a destructor costs a
// registration on first use, so it is touched only when the thread caches its first frame.
struct CacheReleaser {
  ~CacheReleaser() {
    for (std::size_t index = 0; index < kFrameClasses; ++index) {
      FreeFrame* frame = frame_cache.heads[index];
      while (frame != nullptr) {
        KORVEL_FRAME_UNPOISON(frame, (index + 1) * kFrameGranule);
        FreeFrame* next = frame->next;
        ::operator delete(frame);
        frame = next;
      }
      frame_cache.heads[index] = nullptr;
    }
    frame_cache.armed = false;
    frame_cache.closed = true;
  }
  void arm() noexcept { frame_cache.armed = true; }
};

thread_local CacheReleaser releaser;

}  // namespace

void* allocate_frame_slow(std::size_t size) {
  const std::size_t index = (size - 1) / kFrameGranule;
  // Whole size classes, so the frame can be reused by any coroutine of its class.
  return ::operator new(index < kFrameClasses ? (index + 1) * kFrameGranule : size);
}

void free_frame_slow(void* frame, std::size_t size) noexcept {
  const std::size_t index = (size - 1) / kFrameGranule;
  if (index >= kFrameClasses || frame_cache.armed || frame_cache.closed) {
    ::operator delete(frame);  // too large, class full, or the thread is ending
    return;
  }
  releaser.arm();
  free_frame(frame, size);
}

}  // namespace korvel::async::internal
