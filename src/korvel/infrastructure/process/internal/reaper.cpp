#include "korvel/infrastructure/process/internal/reaper.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::process::internal {

namespace {

void kill_and_reap(Child& child) noexcept {
  child.signal(SIGKILL);
  siginfo_t info{};
  while (!child.returncode && waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED) < 0 &&
         errno == EINTR) {
  }
  child.try_reap();
}

}  // namespace

Reaper::~Reaper() {
  for (auto& [watch_fd, ending] : ending_) {
    loop_.remove_reader(watch_fd);
    close(watch_fd);
    ending.kill_timer.cancel();
    kill_and_reap(*ending.child);
  }
}

void Reaper::end(const std::shared_ptr<Child>& child) {
  if (child->handed_to_reaper || child->try_reap()) return;
  const int watch_fd = dup(child->pidfd);
  if (watch_fd < 0) throw RuntimeError("cannot duplicate a child's pidfd");
  Ending& ending = ending_[watch_fd];
  try {
    // Nothing waits on this: it must not hold virtual time.
    loop_.add_reader(watch_fd, [this, watch_fd] { reap_if_ended(watch_fd); },
                     {.holds_virtual_time = false});
    ending.kill_timer = loop_.call_later(child->grace_ms, [child] { child->signal(SIGKILL); });
  } catch (...) {
    loop_.remove_reader(watch_fd);
    ending_.erase(watch_fd);
    close(watch_fd);
    throw;
  }
  ending.child = child;
  child->handed_to_reaper = true;
  child->signal(SIGTERM);
}

void Reaper::reap_if_ended(int watch_fd) {
  auto position = ending_.find(watch_fd);
  if (position == ending_.end() || !position->second.child->try_reap()) return;
  position->second.kill_timer.cancel();
  loop_.remove_reader(watch_fd);
  close(watch_fd);
  ending_.erase(position);
}

void end_child(std::shared_ptr<Child> child, async::EventLoop* loop) noexcept {
  if (child->handed_to_reaper || child->try_reap()) return;
  try {
    if (&async::current_loop() == loop) {
      loop->service<Reaper>().end(child);
      return;
    }
  } catch (...) {
    // No loop runs here, or memory ran out.
  }
  if (!child->handed_to_reaper) kill_and_reap(*child);
}

}  // namespace korvel::infrastructure::process::internal
