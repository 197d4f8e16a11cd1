#include "korvel/infrastructure/postgres/internal/socket_wait.hpp"

#include "korvel/async/completion.hpp"
#include "korvel/async/event_loop.hpp"

namespace korvel::infrastructure::postgres::internal {
namespace {

// Removes both watches however the wait ends.
struct Watches {
  async::EventLoop& loop;
  int fd;
  ~Watches() {
    loop.remove_reader(fd);
    loop.remove_writer(fd);
  }
};

}  // namespace

async::Task<bool> wait_readable_or_writable(int fd) {
  auto& loop = async::current_loop();
  async::Completion<bool> ready;
  Watches watches{loop, fd};
  loop.add_reader(fd, [ready]() mutable { ready.complete(true); });
  loop.add_writer(fd, [ready]() mutable { ready.complete(false); });
  co_return co_await ready;
}

}  // namespace korvel::infrastructure::postgres::internal
