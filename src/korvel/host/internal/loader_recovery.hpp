// Putting the dynamic loader back in order after a library's initialiser threw through its open.
//
// The loader runs a library's initialisers holding its own lock, in C frames that no C++
// exception should cross: one that does leaves the lock taken by the loading thread, and every
// other thread that needs the loader (a thread's first thread_local, dlsym, dlopen) waits for ever.
// These helpers find the lock such an exception left held and release it.
//
//   const auto before = internal::loader_locks_held();
//   try { handle = open(path); } catch (...) {
//     if (!internal::release_loader_locks_left_since(before)) end_the_process();
//   }
#pragma once

#include <cstddef>
#include <vector>

namespace korvel::host::internal {

// One of the loader's locks the calling thread holds, and how many times.
struct HeldLoaderLock {
  std::size_t offset = 0;  // where it lies in the loader's state
  unsigned count = 0;
};

// The loader's locks the calling thread holds now (none, except inside a library's initialiser).
std::vector<HeldLoaderLock> loader_locks_held();

// Releases what an open that an exception left, on this thread, took beyond `before`: true when
// the loader holds exactly one lock more for this thread, once, and it was released; false when
// the loader's state cannot be read or shows anything else (nothing was released then).
bool release_loader_locks_left_since(const std::vector<HeldLoaderLock>& before);

}  // namespace korvel::host::internal
