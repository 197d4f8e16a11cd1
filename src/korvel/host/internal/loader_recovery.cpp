#include "korvel/host/internal/loader_recovery.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <span>

namespace korvel::host::internal {

namespace {

// The loader's own state (glibc's dynamic loader keeps its locks there), or an empty span where
// the loader publishes none. Found while the library loads: looking it up takes the loader's lock,
// which a thread that must scan it may find taken by the thread it would have to wait for.
std::span<unsigned char> find_loader_state() {
  void* start = ::dlsym(RTLD_DEFAULT, "_rtld_global");
  Dl_info info{};
  void* entry = nullptr;  // the symbol's table entry, which tells its size
  if (start == nullptr || ::dladdr1(start, &info, &entry, RTLD_DL_SYMENT) == 0 ||
      entry == nullptr) {
    return std::span<unsigned char>();
  }
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  return std::span<unsigned char>(static_cast<unsigned char*>(start), symbol->st_size);
}

const std::span<unsigned char> loader_state = find_loader_state();

pthread_mutex_t* mutex_at(std::span<unsigned char> state, std::size_t offset) {
  return reinterpret_cast<pthread_mutex_t*>(state.data() + offset);
}

// Read atomically: other threads take and release the loader's other locks meanwhile.
int read_field(const int& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
unsigned read_field(const unsigned& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }

}  // namespace

std::vector<HeldLoaderLock> loader_locks_held() {
  std::vector<HeldLoaderLock> held;
  const std::span<unsigned char> state = loader_state;
  const int self = static_cast<int>(::syscall(SYS_gettid));
  constexpr std::size_t step = alignof(pthread_mutex_t);
  for (std::size_t offset = 0; offset + sizeof(pthread_mutex_t) <= state.size(); offset += step) {
    const auto& data = mutex_at(state, offset)->__data;
    if (read_field(data.__owner) == self && read_field(data.__kind) == PTHREAD_MUTEX_RECURSIVE_NP &&
        read_field(data.__lock) != 0) {
      held.push_back({.offset = offset, .count = read_field(data.__count)});
    }
  }
  return held;
}

bool release_loader_locks_left_since(const std::vector<HeldLoaderLock>& before) {
  const std::vector<HeldLoaderLock> now = loader_locks_held();
  const HeldLoaderLock* left = nullptr;
  for (const HeldLoaderLock& lock : now) {
    const auto earlier = std::find_if(before.begin(), before.end(), [&](const HeldLoaderLock& b) {
      return b.offset == lock.offset;
    });
    const unsigned earlier_count = earlier == before.end() ? 0 : earlier->count;
    if (lock.count == earlier_count) continue;
    if (left != nullptr || lock.count != earlier_count + 1) return false;
    left = &lock;
  }
  for (const HeldLoaderLock& lock : before) {  // one released meanwhile: not the state expected
    if (std::none_of(now.begin(), now.end(),
                     [&](const HeldLoaderLock& n) { return n.offset == lock.offset; })) {
      return false;
    }
  }
  if (left == nullptr) return false;
  return ::pthread_mutex_unlock(mutex_at(loader_state, left->offset)) == 0;
}

}  // namespace korvel::host::internal
