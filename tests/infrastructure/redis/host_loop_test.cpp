// The Redis client on a host's own event loop whose watches may raise (a loop shutting down, or
// out of room): the connection fails, and the process and the client go on.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/infrastructure/redis/client.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "support/redis_server.hpp"

namespace korvel::infrastructure::redis {
namespace {

using test_support::shared_redis_server;

// A host's loop over one of ours, whose watch raises while `refuse_watch` is set, and whose
// unwatch, while `refuse_unwatch` is set, removes the watch and then raises.
class HostLoop final : public async::EventLoop {
 public:
  explicit HostLoop(async::EventLoop& inner) : inner_(inner) {}

  bool refuse_watch = false;
  bool refuse_unwatch = false;

  double time() const override { return inner_.time(); }
  void call_soon(async::Callback callback) override { inner_.call_soon(std::move(callback)); }
  void call_soon_threadsafe(async::Callback callback) override {
    inner_.call_soon_threadsafe(std::move(callback));
  }
  async::TimerHandle call_later(double delay_ms, async::Callback callback) override {
    return inner_.call_later(delay_ms, std::move(callback));
  }
  void run_in_executor(async::Callback work, async::Callback then) override {
    inner_.run_in_executor(std::move(work), std::move(then));
  }
  std::uint64_t watch(int fd, async::Readiness readiness, async::Callback callback,
                      async::WatchOptions options) override {
    if (refuse_watch) throw std::runtime_error("the host's loop takes no more watches");
    return inner_.watch(fd, readiness, std::move(callback), options);
  }
  bool unwatch(int fd, async::Readiness readiness, std::uint64_t id) override {
    const bool removed = inner_.unwatch(fd, readiness, id);
    if (refuse_unwatch) throw std::runtime_error("the host's loop is closing");
    return removed;
  }
  void schedule(async::internal::Runnable& runnable) override { inner_.schedule(runnable); }

 private:
  async::EventLoop& inner_;
};

// What reached the unobserved-failure hook while it lives, as messages.
class Unobserved {
 public:
  Unobserved()
      : previous_(async::set_unobserved_failure_hook([this](std::exception_ptr error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            messages.emplace_back(e.what());
          }
        })) {}
  ~Unobserved() { async::set_unobserved_failure_hook(std::move(previous_)); }
  Unobserved(const Unobserved&) = delete;
  Unobserved& operator=(const Unobserved&) = delete;

  std::vector<std::string> messages;

 private:
  async::FailureHook previous_;
};

async::Task<std::string> refused_watches(HostLoop* host, Client* client) {
  async::internal::RunningLoopScope as_host(*host, false);  // what the host loop's own run does
  std::string log;
  co_await client->command({"PING"});
  // A call on the idle connection watches its socket anew, to wait for its replies.
  host->refuse_watch = true;
  try {
    co_await client->command({"PING"});
    log += "answered";
  } catch (const RedisConnectionError& e) {
    log += e.what();
  }
  host->refuse_watch = false;
  log += "; then " + (co_await client->command({"PING"})).as_text();
  // The connection's watches are removed as it is freed.
  host->refuse_unwatch = true;
  client->close();
  host->refuse_unwatch = false;
  log += "; after the close " + (co_await client->command({"PING"})).as_text();
  co_return log;
}

TEST(RedisOnAHostLoop, AWatchOrUnwatchThatRaisesFailsThatConnectionOnly) {
  const Unobserved unobserved;
  async::DefaultEventLoop inner;
  HostLoop host(inner);
  Client client(shared_redis_server().url());
  const std::string log = inner.run_until_complete(refused_watches(&host, &client));
  EXPECT_NE(log.find("lost: the connection's own handling failed: the host's loop takes no more "
                     "watches; then PONG"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; after the close PONG"), std::string::npos) << log;
  ASSERT_EQ(unobserved.messages.size(), 1u);
  EXPECT_EQ(unobserved.messages[0], "the host's loop is closing");
}

}  // namespace
}  // namespace korvel::infrastructure::redis
