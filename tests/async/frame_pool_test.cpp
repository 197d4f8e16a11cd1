#include "korvel/async/internal/frame_pool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace korvel::async::internal {
namespace {

// Frames beyond the inline size classes (the long coroutines of a request) are kept by their
// class too: a freed one comes back whole for the next frame of its class, and a thread's kept
// frames go back to the heap when the thread ends (the leak check of sanitizer builds sees it).
TEST(FramePool, LargeFramesComeBackWholeWithinTheirClass) {
  void* first = allocate_frame(2'500);
  std::memset(first, 1, 2'500);
  free_frame(first, 2'500);
  void* again = allocate_frame(3'000);  // the same 3 KiB class
  EXPECT_EQ(again, first);
  std::memset(again, 2, 3'000);
  void* other = allocate_frame(3'000);  // the class is empty now
  EXPECT_NE(other, first);
  std::memset(other, 3, 3'000);
  free_frame(again, 3'000);
  free_frame(other, 3'000);

  void* huge = allocate_frame(64 * 1024);  // beyond every class: straight to the heap
  std::memset(huge, 4, 64 * 1024);
  free_frame(huge, 64 * 1024);

  std::thread worker([] {
    void* frame = allocate_frame(9'000);
    std::memset(frame, 5, 9'000);
    free_frame(frame, 9'000);
  });
  worker.join();
}

}  // namespace
}  // namespace korvel::async::internal
