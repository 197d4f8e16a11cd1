// The loop on a kernel without epoll_pwait2 (before 5.11, as under many container hosts): a
// seccomp filter makes the call answer ENOSYS, as such a kernel does.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "korvel/async/async.hpp"

namespace korvel::async {
namespace {

void refuse_epoll_pwait2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_epoll_pwait2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(2);
  }
}

// A timed wait (the sleep) and an unbounded one woken from another thread (the worker's result).
Task<int> sleep_then_ask_a_worker() {
  co_await sleep(20);
  co_return co_await to_thread([] { return 7; });
}

void run_a_loop_without_epoll_pwait2() {
  refuse_epoll_pwait2();
  const auto start = std::chrono::steady_clock::now();
  const int answer = run(sleep_then_ask_a_worker());
  const auto waited = std::chrono::steady_clock::now() - start;
  std::_Exit(answer == 7 && waited >= std::chrono::milliseconds(20) ? 0 : 1);
}

TEST(OldKernel, TheLoopWaitsInMillisecondsWhenTheKernelLacksEpollPwait2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_a_loop_without_epoll_pwait2(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel::async
