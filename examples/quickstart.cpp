// A tour of korvel for host programs; it grows as the library does.
//
// The asynchronous runtime: concurrent tasks, a time-out, a cancelled task, blocking work on the
// worker pool and an async generator, all on one event loop.
#include <fmt/format.h>

#include <string>
#include <thread>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"

namespace {

namespace ka = korvel::async;

ka::ContextVar<std::string> request_id("request_id", "-");

double elapsed_ms(double since) { return ka::current_loop().time() - since; }

ka::Task<std::string> fetch(std::string what, double ms) {
  co_await ka::sleep(ms);
  co_return fmt::format("{} for {}", what, request_id.get());
}

ka::Task<void> heartbeat() {
  try {
    for (;;) co_await ka::sleep(20);
  } catch (const ka::CancelledError&) {
    fmt::print("  heartbeat: cancelled, cleaning up\n");
    throw;
  }
}

ka::Generator<int> countdown(int from) {
  for (int n = from; n > 0; --n) {
    co_await ka::sleep(10);
    co_yield n;
  }
}

ka::Task<void> tour() {
  request_id.set("request-7");
  const double start = ka::current_loop().time();

  fmt::print("1. two requests at once\n");
  auto [weather, news] = co_await ka::gather(fetch("weather", 120), fetch("news", 80));
  fmt::print("  {}; {} (took {:.0f} ms, not 200)\n", weather, news, elapsed_ms(start));

  fmt::print("2. a time-out\n");
  try {
    co_await ka::wait_for(fetch("slow report", 1000), 50);
  } catch (const korvel::TimeoutError& e) {
    fmt::print("  {}: {}\n", e.class_name(), e.what());
  }

  fmt::print("3. a cancelled task\n");
  auto beat = ka::spawn(heartbeat());
  co_await ka::sleep(50);
  beat.cancel();
  try {
    co_await beat;
  } catch (const ka::CancelledError& e) {
    fmt::print("  heartbeat ended with {}\n", e.class_name());
  }

  fmt::print("4. blocking work on the worker pool\n");
  const auto loop_thread = std::this_thread::get_id();
  const long sum = co_await ka::to_thread([loop_thread] {
    long total = 0;
    for (long n = 0; n < 20'000'000; ++n) total += n % 7;
    fmt::print("  worker: {} thread, sees {}\n",
               std::this_thread::get_id() == loop_thread ? "the loop" : "another",
               request_id.get());
    return total;
  });
  fmt::print("  result {} back on the loop thread\n", sum);

  fmt::print("5. an async generator\n");
  auto numbers = countdown(3);
  while (auto n = co_await numbers.next()) fmt::print("  {}...\n", *n);
  fmt::print("  lift-off after {:.0f} ms in all\n", elapsed_ms(start));
}

}  // namespace

int main() {
  ka::run(tour());
  return 0;
}
