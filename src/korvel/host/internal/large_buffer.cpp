#include "korvel/host/internal/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace korvel::host::internal {

// Buffers from this size on are placed on large pages where the system offers them.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

void* allocate_buffer(std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargePageBytes) {
    const std::size_t rounded = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    void* memory = std::aligned_alloc(kLargePageBytes, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    // Advice only: a system that declines it leaves ordinary pages, which are as correct.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
  }
#endif
  return ::operator new(bytes);
}

void release_buffer(void* memory, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargePageBytes) {
    std::free(memory);
    return;
  }
#endif
  ::operator delete(memory);
}

}  // namespace korvel::host::internal
