// A browser's launch as a scraper pays it: from the program's start until the browser answers
// its first command, then its close (real time; skipped where the browser is not installed).
#include <benchmark/benchmark.h>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/web/internal/browser_install.hpp"
#include "korvel/infrastructure/web/internal/chromium.hpp"
#include "korvel/infrastructure/web/internal/firefox.hpp"

namespace {

namespace ka = korvel::async;
namespace kw = korvel::infrastructure::web::internal;

template <typename Browser, typename Launch>
void launch_and_close(benchmark::State& state, std::initializer_list<std::string_view> programs) {
  if (!kw::find_program(programs)) {
    state.SkipWithError("the browser is not installed");
    return;
  }
  for (auto _ : state) {
    ka::run([]() -> ka::Task<void> {
      auto browser = co_await Browser::launch(Launch{});
      co_await browser->close();
    }());
  }
}

void BM_ChromiumLaunch(benchmark::State& state) {
  launch_and_close<kw::ChromiumBrowser, kw::ChromiumLaunch>(
      state, {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"});
}

void BM_FirefoxLaunch(benchmark::State& state) {
  launch_and_close<kw::FirefoxBrowser, kw::FirefoxLaunch>(state, {"firefox-esr", "firefox"});
}

}  // namespace

BENCHMARK(BM_ChromiumLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FirefoxLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
