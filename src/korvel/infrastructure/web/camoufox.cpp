#include "korvel/infrastructure/web/camoufox.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/internal/browser_attempt.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/firefox.hpp"
#include "korvel/infrastructure/web/internal/scrape_frame.hpp"

namespace korvel::infrastructure::web {

namespace {

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// The page's HTML once its document has loaded and its network has gone idle; cookies go into a
// context of their own.
async::Task<std::string> render(internal::FirefoxBrowser& browser, std::string url, Value cookies,
                                double timeout_ms) {
  std::string context;
  if (cookies.is_array() && !cookies.empty()) {
    context = co_await browser.new_context();
    co_await browser.add_cookies(cookies, context);
  }
  const std::string page = co_await browser.new_page(context);
  co_await internal::within(browser.navigate(page, url), timeout_ms, "loading the page");
  co_await internal::within(browser.wait_for_network_idle(page), timeout_ms,
                            "waiting for the page's network to go idle");
  co_return co_await browser.content(page);
}

}  // namespace

CamoufoxScraper::CamoufoxScraper(BrowserScraperOptions options)
    : BaseScraper(options.timeout),
      options_(std::move(options)),
      guard_(options_.guard ? options_.guard : UrlGuard::strict()) {}

Value CamoufoxScraper::launch_options(const BrowserPersona& persona, const Value& proxy) const {
  Value launch = {{"headless", options_.headless}};
  if (given(persona.locale)) launch["locale"] = *persona.locale;
  if (given(persona.timezone)) launch["timezone"] = *persona.timezone;
  if (persona.humanize) launch["humanize"] = true;
  if (persona.geoip) launch["geoip"] = true;
  if (!internal::is_no_proxy(proxy)) {
    launch["proxy"] = proxy.is_string() ? Value{{"server", proxy}} : proxy;
  }
  return launch;
}

async::Task<Value> CamoufoxScraper::scrape(std::string url, Value cookies, Value proxy,
                                           BrowserPersona persona) {
  guard_->validate(url);
  Value launch = launch_options(persona, proxy);
  for (const char* option : {"humanize", "geoip"}) {
    if (launch.contains(option)) {
      throw ValueError(fmt::format(
          "the launch option '{}' needs a hardened browser build, which is not available: "
          "leave it off",
          option));
    }
  }
  co_return co_await internal::run_scrape_frame(
      {.backend = this,
       .guard = guard_,
       .cache = options_.cache,
       .robots_agent = options_.check_robots ? std::optional<std::string>("*") : std::nullopt,
       .retry = {.max_retries = options_.max_retries}},
      url, [this, &url, &cookies, &launch] { return load_once(url, cookies, launch); });
}

async::Task<Value> CamoufoxScraper::do_scrape(std::string url, Value cookies, Value proxy) {
  co_return co_await scrape(std::move(url), std::move(cookies), std::move(proxy));
}

async::Task<std::vector<Value>> CamoufoxScraper::do_search(std::string, int) {
  co_return std::vector<Value>{};
}

void CamoufoxScraper::ensure_browser() {
  // Nothing is downloaded at run time: the browser is the system's, and an attempt only notes
  // once that it is there.
  if (browser_installed_) return;
  browser_installed_ = options_.executable.empty()
                           ? internal::find_program({"firefox-esr", "firefox"}).has_value()
                           : internal::find_program({options_.executable}).has_value();
}

async::Task<Value> CamoufoxScraper::load_once(std::string url, Value cookies, Value launch) {
  ensure_browser();
  internal::FirefoxLaunch settings{
      .executable = options_.executable,
      .headless = launch["headless"].get<bool>(),
      .locale = launch.value("locale", ""),
      .timezone = launch.value("timezone", ""),
      .proxy = launch.contains("proxy") ? internal::proxy_settings(launch["proxy"]) : std::nullopt,
      .guard = guard_};
  auto browser = co_await internal::FirefoxBrowser::launch(std::move(settings));
  const std::string html = co_await internal::read_then_close(
      *browser, render(*browser, url, std::move(cookies), timeout() * 1000.0));
  co_return extract_smart(html, url, options_.html_limits);
}

}  // namespace korvel::infrastructure::web
