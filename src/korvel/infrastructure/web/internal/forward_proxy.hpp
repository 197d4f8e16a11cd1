// The only way out for a browser the scrapers start: a small HTTP forward proxy on loopback that
// takes the browser's CONNECT tunnels and absolute-address requests, resolves each host name
// itself and connects only to addresses the guard allows. A browser opens sockets of its own
// before any request is seen (preconnects, speculative connections, frames), so vetting requests
// alone cannot keep it from internal addresses; with every socket going through here, it can.
//
//   ForwardProxy proxy = ForwardProxy::start({.guard = guard});
//   launch_browser("--proxy-server=http://" + proxy.address());
//   ...
//   co_await proxy.stop();
//
// A caller's own proxy becomes the next hop: its hosts not to proxy are reached directly, vetted
// like all others. Connections are served on the event loop, one task each, with bounded heads
// and time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

struct ForwardProxyOptions {
  // Judges the text of every address asked for and every address connected to; the strict guard
  // when none.
  std::shared_ptr<const UrlGuard> guard{};
  // The caller's proxy (http://, no scheme, or socks5:// without authentication), through which
  // every host not on its bypass list is reached; its address is the caller's choice and is not
  // judged.
  std::optional<ProxySettings> upstream{};
  // The largest request head accepted, and the longest wait for it.
  std::size_t max_head_bytes = 64 * 1024;
  double head_timeout_ms = 10'000.0;
  double connect_timeout_ms = 10'000.0;
  // The longest a relayed connection may go without a byte either way.
  double idle_timeout_ms = 120'000.0;
  // A listening socket to serve on (taken over), for a browser in a network of its own; -1: a
  // new one on 127.0.0.1.
  int listener = -1;
};

class ForwardProxy {
 public:
  // Listens (on 127.0.0.1, or on the listener given) and serves on the current loop until
  // stopped. Raises ValueError for a caller's proxy of another kind, RuntimeError when no
  // listener can be opened.
  static ForwardProxy start(ForwardProxyOptions options);

  ForwardProxy(ForwardProxy&&) noexcept;
  ForwardProxy& operator=(ForwardProxy&&) noexcept;
  // Stops serving; connections still open end on the loop's next turns.
  ~ForwardProxy();

  // "127.0.0.1:<port>".
  std::string address() const;
  std::uint16_t port() const noexcept;
  // Closes the listener and every connection, and waits until they are gone.
  async::Task<void> stop();

 private:
  struct State;
  explicit ForwardProxy(std::shared_ptr<State> state) noexcept;

  std::shared_ptr<State> state_;
};

}  // namespace korvel::infrastructure::web::internal
