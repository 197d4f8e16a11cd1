// A Chromium (or Chrome) child process driven over its DevTools pipe: JSON messages, each ended by
// a NUL byte, on the child's descriptors 3 (commands) and 4 (replies and events). No port is
// opened, so nothing else on the machine can drive the browser.
//
//   auto browser = co_await ChromiumBrowser::launch({.guard = guard});
//   std::string page = co_await browser->new_page({});
//   co_await browser->navigate(page, url, "DOMContentLoaded");
//   co_await browser->wait_for_lifecycle(page, "networkIdle");
//   std::string html = co_await browser->content(page);
//   co_await browser->close();
//
// Every request a page makes (sub-resources, redirects, scripts' calls, frames and workers) is
// held until it passes the guard, and failed when it does not. The browser itself reaches the
// network only through a forward proxy of its own on loopback, which connects only to addresses
// the guard allows, so connections opened ahead of any request (preconnects, speculative
// sockets) are held to the guard too. Each launch gets a new empty profile; dropping the object
// kills a browser that still runs and removes its profile.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/infrastructure/web/internal/browser_install.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/forward_proxy.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

struct ChromiumLaunch {
  // The browser's program; empty: the first of chromium, chromium-browser, google-chrome and
  // google-chrome-stable found on PATH.
  std::string executable{};
  bool headless = true;
  // The "User-Agent" of every request and navigator.userAgent; empty: the browser's own.
  std::string user_agent{};
  // The caller's proxy, through which the browser's own proxy passes requests on; its
  // credentials answer the caller's proxy when it asks for them (else such a request is
  // cancelled).
  std::optional<ProxySettings> proxy{};
  // Vets every request of every page and every address the browser's connections reach.
  std::shared_ptr<const UrlGuard> guard{};
  // The address about to be opened: without a caller's proxy, its host name is resolved and
  // vetted before the launch, so a page whose own address is refused starts no browser.
  std::string vetted_url{};
  // The longest wait for a reply to any command.
  double command_timeout_ms = 30000.0;
  // The largest message accepted from the browser.
  std::size_t max_message_bytes = 64 * 1024 * 1024;
};

class ChromiumBrowser {
 public:
  // Starts the browser and waits for its pipe to answer. Raises RuntimeError when no browser
  // program is found, ProcessError when it cannot be started, and RuntimeError or TimeoutError
  // when it does not answer.
  static async::Task<std::unique_ptr<ChromiumBrowser>> launch(ChromiumLaunch options);

  ~ChromiumBrowser();
  ChromiumBrowser(const ChromiumBrowser&) = delete;
  ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

  // A new isolated browsing context (its own cookies and storage); its id.
  async::Task<std::string> new_context();
  // Sets `cookies` (a list of cookie records: "name", "value", "url" or "domain" and "path",
  // ...) in one call, in the context `context_id` or, when empty, the default one.
  async::Task<void> add_cookies(Value cookies, std::string context_id);
  // A new blank page in the context `context_id` (the default one when empty), ready to be
  // navigated; the id of its session.
  async::Task<std::string> new_page(std::string context_id);
  // Navigates the page and returns once the lifecycle event `until` ("DOMContentLoaded",
  // "load") has fired for the new document. Raises RuntimeError when the navigation fails.
  async::Task<void> navigate(std::string page, std::string url, std::string until);
  // Returns once the lifecycle event `name` ("networkIdle": no request for 500 ms) has fired
  // for the page's last navigation.
  async::Task<void> wait_for_lifecycle(std::string page, std::string name);
  // The page's current HTML: its doctype and its root element's markup.
  async::Task<std::string> content(std::string page);
  // Asks the browser to close, waits briefly for it to go (killing it otherwise) and removes its
  // profile.
  async::Task<void> close();

 private:
  ChromiumBrowser(ChromiumLaunch options, ForwardProxy proxy,
                  std::unique_ptr<ProfileFolder> profile, process::Process child);

  async::Task<Value> call(std::string method, Value params, std::string session = {});
  async::Task<Value> exchange(std::string method, Value params, std::string session);
  async::Task<void> send(std::string method, Value params, std::string session);
  async::Task<Value> next_message();
  async::Task<void> handle_event(Value message);
  async::Task<void> vet_request(Value params, std::string session);
  // Intercepts the requests of a new session and attaches to what it starts.
  async::Task<void> watch_session(std::string session);
  bool lifecycle_seen(const std::string& page, const std::string& name) const;

  ChromiumLaunch options_;
  ForwardProxy proxy_;
  std::unique_ptr<ProfileFolder> profile_;
  process::Process child_;
  process::PipeWriter commands_;
  process::PipeReader replies_;
  std::string pending_;  // received bytes of the next message
  long long last_id_ = 0;
  std::optional<std::string> last_refusal_;
  // The loader of each page's last navigation, and the lifecycle events seen per loader.
  std::vector<std::pair<std::string, std::string>> loaders_;
  std::set<std::pair<std::string, std::string>> lifecycle_;
  // Each page's main frame, and the refusals of documents it was to show.
  std::vector<std::pair<std::string, std::string>> main_frames_;
  std::vector<std::pair<std::string, std::string>> refused_navigations_;
};

}  // namespace korvel::infrastructure::web::internal
