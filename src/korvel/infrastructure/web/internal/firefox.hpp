// A Firefox child process driven over WebDriver BiDi: JSON messages on a WebSocket to the
// browser's own control port, which the browser picks and writes into its profile. The port takes
// no credentials, so the browser runs in a network of its own: nothing there can be reached from
// this machine's network, by another local user neither, and its one way out is the proxy below.
// Where the system refuses the user namespace that needs, the browser shares this machine's
// loopback instead (with a warning): its port is a random one named only in the private profile,
// and the launch takes its one session at once.
//
//   auto browser = co_await FirefoxBrowser::launch({.guard = guard, .locale = "de-DE"});
//   std::string page = co_await browser->new_page({});
//   co_await browser->navigate(page, url);             // the document has loaded
//   co_await browser->wait_for_network_idle(page);     // no request in flight for 500 ms
//   std::string html = co_await browser->content(page);
//   co_await browser->close();
//
// Every request a page makes is held until it passes the guard, and failed when it does not.
// The browser reaches the network only through a forward proxy of its own on loopback, which
// connects only to addresses the guard allows; connections opened ahead of any request are held
// to it too. Each launch gets a new empty profile; dropping the object kills a browser that still
// runs and removes its profile. The browser ends with this process however it ends, and the
// profiles of a process that was killed are removed at the next launch.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/infrastructure/web/internal/browser_install.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/forward_proxy.hpp"
#include "korvel/infrastructure/web/internal/websocket.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

struct FirefoxLaunch {
  // The browser's program; empty: firefox-esr or firefox found on PATH.
  std::string executable{};
  bool headless = true;
  // The languages pages are asked in ("de-DE"); empty: the browser's own.
  std::string locale{};
  // The browser's time zone ("Europe/Berlin"); empty: the system's.
  std::string timezone{};
  // The caller's proxy, through which the browser's own proxy passes requests on.
  std::optional<ProxySettings> proxy{};
  // Vets every request of every page and every address the browser's connections reach.
  std::shared_ptr<const UrlGuard> guard{};
  // The longest wait for the browser to start, and for a reply to any command.
  double startup_timeout_ms = 30000.0;
  double command_timeout_ms = 30000.0;
  std::size_t max_message_bytes = 64 * 1024 * 1024;
};

class FirefoxBrowser {
 public:
  // Starts the browser and opens a session. Raises RuntimeError when no browser program is
  // found or the browser does not start, ProcessError when it cannot be started.
  static async::Task<std::unique_ptr<FirefoxBrowser>> launch(FirefoxLaunch options);

  ~FirefoxBrowser();
  FirefoxBrowser(const FirefoxBrowser&) = delete;
  FirefoxBrowser& operator=(const FirefoxBrowser&) = delete;

  // A new isolated user context (its own cookies and storage); its id.
  async::Task<std::string> new_context();
  // Sets `cookies` (records with "name", "value", and "url" or "domain"; optionally "path",
  // "secure", "httpOnly", "sameSite" and "expires") in the user context `context_id`.
  async::Task<void> add_cookies(Value cookies, std::string context_id);
  // A new tab in the user context `context_id` (the default one when empty); its id.
  async::Task<std::string> new_page(std::string context_id);
  // Navigates the tab and returns once its document has loaded. Raises RuntimeError when the
  // navigation fails.
  async::Task<void> navigate(std::string page, std::string url);
  // Returns once no request of the tab has been in flight for 500 ms.
  async::Task<void> wait_for_network_idle(std::string page);
  async::Task<std::string> content(std::string page);
  // Asks the browser to quit, waits briefly for it to go (killing it otherwise) and removes its
  // profile.
  async::Task<void> close();

 private:
  FirefoxBrowser(FirefoxLaunch options, ForwardProxy proxy, std::unique_ptr<ProfileFolder> profile,
                 process::Process child);

  async::Task<Value> call(std::string method, Value params);
  async::Task<Value> exchange(std::string method, Value params);
  async::Task<void> send(std::string method, Value params);
  async::Task<Value> next_message();
  async::Task<void> handle_event(Value message);

  FirefoxLaunch options_;
  ForwardProxy proxy_;
  std::unique_ptr<ProfileFolder> profile_;
  process::Process child_;
  std::optional<WebSocket> socket_;
  long long last_id_ = 0;
  std::optional<std::string> last_refusal_;
  // Requests of each tab that are under way: (tab, request id).
  std::set<std::pair<std::string, std::string>> in_flight_;
};

}  // namespace korvel::infrastructure::web::internal
