#include "korvel/async/internal/frame_pool.hpp"

#include <new>

namespace korvel::async::internal {

constinit thread_local FrameCache frame_cache __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Frames above the inline classes (the long coroutines of a request: a pipeline run, an agent
// loop's turns, a tool call) come and go as often as the small ones. A heap block of that size
// costs more than a small one and makes the heap merge its cached small blocks each time, so the
// thread keeps these too: classes of 1 KiB up to 16 KiB, at most 2 MiB idle per class. They live
// here, off the inline fast path, which reaches them through the slow calls.
constexpr std::size_t kLargeFrameGranule = 1024;
constexpr std::size_t kLargeFrameLimit = 16 * 1024;
constexpr std::size_t kSmallFrameLimit = kFrameClasses * kFrameGranule;
constexpr std::size_t kLargeFrameClasses =
    (kLargeFrameLimit - kSmallFrameLimit) / kLargeFrameGranule;
constexpr std::size_t kMaxCachedLargeBytes = 2 * 1024 * 1024;

constexpr std::size_t large_class(std::size_t size) {
  return (size - kSmallFrameLimit - 1) / kLargeFrameGranule;
}
constexpr std::size_t large_class_size(std::size_t index) {
  return kSmallFrameLimit + (index + 1) * kLargeFrameGranule;
}

struct LargeFrameCache {
  FreeFrame* heads[kLargeFrameClasses];
};

constinit thread_local LargeFrameCache large_frames = {};

// Gives the frames of one class's list back to the heap and empties the list.
void release_class(FreeFrame*& head, std::size_t class_size) noexcept {
  while (head != nullptr) {
    KORVEL_FRAME_UNPOISON(head, class_size);
    FreeFrame* next = head->next;
    ::operator delete(head);
    head = next;
  }
}

// Frees the thread's cached frames when the thread ends. A thread-local with a destructor costs a
// registration on first use, so it is touched only when the thread caches its first frame.
struct CacheReleaser {
  ~CacheReleaser() {
    for (std::size_t index = 0; index < kFrameClasses; ++index)
      release_class(frame_cache.heads[index], (index + 1) * kFrameGranule);
    for (std::size_t index = 0; index < kLargeFrameClasses; ++index)
      release_class(large_frames.heads[index], large_class_size(index));
    frame_cache.armed = false;
    frame_cache.closed = true;
  }
  void arm() noexcept { frame_cache.armed = true; }
};

thread_local CacheReleaser releaser;

// Keeps a large frame for reuse; false when it is beyond the classes or its class is full.
bool cache_large_frame(void* frame, std::size_t size) noexcept {
  if (size > kLargeFrameLimit) return false;
  if (!frame_cache.armed) releaser.arm();
  const std::size_t index = large_class(size);
  FreeFrame* head = large_frames.heads[index];
  const std::size_t depth = head != nullptr ? head->depth + 1 : 1;
  if (depth * large_class_size(index) > kMaxCachedLargeBytes) return false;
  auto* free = static_cast<FreeFrame*>(frame);
  free->next = head;
  free->depth = depth;
  large_frames.heads[index] = free;
  KORVEL_FRAME_POISON(static_cast<char*>(frame) + kFreeFrameHeader,
                      large_class_size(index) - kFreeFrameHeader);
  return true;
}

}  // namespace

void* allocate_frame_slow(std::size_t size) {
  // Whole size classes, so the frame can be reused by any coroutine of its class.
  if (size <= kSmallFrameLimit)
    return ::operator new(((size - 1) / kFrameGranule + 1) * kFrameGranule);
  if (size > kLargeFrameLimit) return ::operator new(size);
  const std::size_t index = large_class(size);
  if (FreeFrame* frame = large_frames.heads[index]) {
    KORVEL_FRAME_UNPOISON(frame, large_class_size(index));
    large_frames.heads[index] = frame->next;
    return frame;
  }
  return ::operator new(large_class_size(index));
}

void free_frame_slow(void* frame, std::size_t size) noexcept {
  if (frame_cache.closed) {
    ::operator delete(frame);  // the thread is ending
    return;
  }
  if (size > kSmallFrameLimit) {
    if (!cache_large_frame(frame, size)) ::operator delete(frame);
    return;
  }
  if (frame_cache.armed) {
    ::operator delete(frame);  // its class is full
    return;
  }
  releaser.arm();
  free_frame(frame, size);
}

}  // namespace korvel::async::internal
