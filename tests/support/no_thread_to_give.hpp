// While it lives, this process has no thread to give: a new thread's stack is to be larger than
// any address space, so the thread library cannot map it and fails the start with EAGAIN, as it
// does under a limit on the process's threads. The threads already running are untouched.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <limits>

namespace korvel::test_support {

class NoThreadToGive {
 public:
  NoThreadToGive() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t unmappable;
    pthread_attr_init(&unmappable);
    pthread_attr_setstacksize(&unmappable, std::numeric_limits<std::size_t>::max() / 4);
    pthread_setattr_default_np(&unmappable);
    pthread_attr_destroy(&unmappable);
  }
  ~NoThreadToGive() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoThreadToGive(const NoThreadToGive&) = delete;
  NoThreadToGive& operator=(const NoThreadToGive&) = delete;

 private:
  pthread_attr_t saved_{};
};

}  // namespace korvel::test_support
