#include "korvel/infrastructure/web/internal/forward_proxy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/proxy_request.hpp"
#include "korvel/infrastructure/web/internal/request_vetting.hpp"
#include "korvel/infrastructure/web/internal/socks5_tunnel.hpp"
#include "korvel/infrastructure/web/internal/tcp_stream.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct NextHop {
  std::string host{};
  std::uint16_t port = 0;
  bool socks = false;  // SOCKS5 (names resolved by the proxy), else HTTP
};

// Where the caller's proxy listens. Raises ValueError for one that is neither an HTTP nor a
// SOCKS5 proxy.
NextHop next_hop_of(const ProxySettings& upstream) {
  const std::string& server = upstream.server;
  const http::UrlParts parts =
      http::parse_url(server.find("://") == std::string::npos ? "http://" + server : server);
  const bool socks = parts.scheme == "socks5" || parts.scheme == "socks5h";
  if (parts.scheme != "http" && !socks) {
    throw ValueError(fmt::format(
        "the browser back-ends reach the network through a proxy of their own, which passes "
        "requests on only to an http:// or socks5:// proxy, not to {}",
        http::url_for_display(server)));
  }
  NextHop hop{.host = parts.hostname().value_or(""),
              .port = static_cast<std::uint16_t>(parts.port().value_or(socks ? 1080 : 80)),
              .socks = socks};
  if (hop.host.empty()) throw ValueError(fmt::format("no host in the proxy address {}", server));
  return hop;
}

struct Settings {
  ForwardProxyOptions options;
  std::optional<NextHop> upstream;
};

std::string status_reply(const char* status) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
}

// The first of `addresses` that takes a connection on `port`.
async::Task<TcpStream> connect_first(std::vector<std::string> addresses, std::uint16_t port) {
  std::string failure = "no address to connect to";
  for (const std::string& address : addresses) {
    try {
      co_return co_await TcpStream::connect(address, port);
    } catch (const RuntimeError& error) {
      failure = error.what();
    }
  }
  throw RuntimeError(failure);
}

async::Task<TcpStream> connect_to_upstream(NextHop hop) {
  std::vector<std::string> addresses = co_await resolved_addresses(hop.host);
  co_return co_await connect_first(std::move(addresses), hop.port);
}

// The request head, without its closing empty line; what came after it stays in `buffered`.
// None when the head grows past `most` bytes; raises RuntimeError when the browser hangs up first.
async::Task<std::optional<std::string>> read_head(TcpStream& client, std::string& buffered,
                                                  std::size_t most) {
  for (;;) {
    const std::size_t end = buffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end > most) co_return std::nullopt;
      std::string head = buffered.substr(0, end);
      buffered.erase(0, end + 4);
      co_return head;
    }
    if (buffered.size() > most + 3) co_return std::nullopt;
    std::string chunk = co_await client.read_some(kChunkBytes);
    if (chunk.empty()) throw RuntimeError("the browser closed the connection before its request");
    buffered += chunk;
  }
}

// When a relayed connection last moved a byte, either way (loop time).
struct Activity {
  double last_ms = 0;
};

// Up to `most` bytes of `from` as soon as some come; raises TimeoutError once neither direction
// of the connection has moved a byte for `idle_ms`.
async::Task<std::string> read_while_active(TcpStream& from, std::size_t most, Activity& activity,
                                           double idle_ms) {
  for (;;) {
    const double quiet_for = async::current_loop().time() - activity.last_ms;
    if (quiet_for >= idle_ms) throw TimeoutError("the connection went quiet");
    bool timed_out = false;
    std::string chunk;
    try {
      chunk = co_await async::wait_for(from.read_some(most), idle_ms - quiet_for);
    } catch (const TimeoutError&) {
      timed_out = true;  // the other direction may have moved meanwhile: looked at above
    }
    if (!timed_out) {
      activity.last_ms = async::current_loop().time();
      co_return chunk;
    }
  }
}

// Copies `from` to `to` until `from` ends (then tells `to` so), or only `limit` bytes when one is
// given.
async::Task<void> pump(TcpStream& from, TcpStream& to, std::optional<std::size_t> limit,
                       Activity& activity, double idle_ms) {
  while (!limit || *limit > 0) {
    std::string chunk = co_await read_while_active(
        from, limit ? std::min(*limit, kChunkBytes) : kChunkBytes, activity, idle_ms);
    if (chunk.empty()) {
      to.shutdown_write();
      co_return;
    }
    if (limit) *limit -= chunk.size();
    co_await async::wait_for(to.write_all(std::move(chunk)), idle_ms);
    activity.last_ms = async::current_loop().time();
  }
}

// Both directions of a relayed connection, the browser's for at most `limit` bytes when given.
async::Task<void> relay_both_ways(TcpStream& client, TcpStream& server,
                                  std::optional<std::size_t> limit, double idle_ms) {
  Activity activity{.last_ms = async::current_loop().time()};
  co_await async::gather(pump(client, server, limit, activity, idle_ms),
                         pump(server, client, std::nullopt, activity, idle_ms));
}

// Whether the guard lets `request` through as text, and which addresses it may then reach.
// None: refused. Through the caller's proxy, no name is resolved here: the proxy does that.
async::Task<std::optional<std::vector<std::string>>> allowed_addresses(const UrlGuard& guard,
                                                                       ProxyRequest request,
                                                                       bool through_upstream) {
  const std::string url = request.url();
  try {
    guard.validate(url);
    if (through_upstream) co_return std::vector<std::string>{};
    co_return co_await vetted_addresses(guard, request.host, request.port);
  } catch (const ValueError&) {
    co_return std::nullopt;
  }
}

async::Task<void> relay(const Settings& settings, TcpStream& client) {
  const ForwardProxyOptions& options = settings.options;
  std::string buffered;
  const std::optional<std::string> head = co_await async::wait_for(
      read_head(client, buffered, options.max_head_bytes), options.head_timeout_ms);
  if (!head) {
    co_await client.write_all(status_reply("431 Request Header Fields Too Large"));
    co_return;
  }
  std::optional<ProxyRequest> parsed;
  try {
    parsed = parse_proxy_request(*head);
  } catch (const ValueError&) {
    // Answered below: no co_await in a handler.
  }
  if (!parsed) {
    co_await client.write_all(status_reply("400 Bad Request"));
    co_return;
  }
  const ProxyRequest& request = *parsed;
  const bool through_upstream =
      settings.upstream && !bypasses(options.upstream->bypass, request.host);
  const std::optional<std::vector<std::string>> addresses =
      co_await allowed_addresses(*options.guard, request, through_upstream);
  // A refused tunnel is told so; any other refused request ends without an answer, so the browser
  // sees a failed load rather than a page of the proxy's making.
  if (!addresses) {
    if (request.is_connect()) co_await client.write_all(status_reply("403 Forbidden"));
    co_return;
  }
  std::optional<TcpStream> server;
  try {
    server = co_await async::wait_for(through_upstream ? connect_to_upstream(*settings.upstream)
                                                       : connect_first(*addresses, request.port),
                                      options.connect_timeout_ms);
  } catch (const std::exception&) {
    // Answered below: no co_await in a handler.
  }
  if (!server) {
    if (request.is_connect()) co_await client.write_all(status_reply("502 Bad Gateway"));
    co_return;
  }
  const bool http_upstream = through_upstream && !settings.upstream->socks;
  if (through_upstream && !http_upstream) {
    co_await open_socks5_tunnel(*server, request.host, request.port);
  }
  if (request.is_connect()) {
    if (http_upstream) {
      co_await server->write_all(forwarded_head(request, {.keep_proxy_authorization = true}));
    } else {
      co_await client.write_all("HTTP/1.1 200 Connection established\r\n\r\n");
    }
    if (!buffered.empty()) co_await server->write_all(std::move(buffered));
    co_await relay_both_ways(client, *server, std::nullopt, options.idle_timeout_ms);
    co_return;
  }
  // One request per connection: a browser may send the next one on the same connection, for
  // another host, and it must come in on a connection of its own to be judged.
  std::string first = forwarded_head(
      request, {.origin_form = !http_upstream, .keep_proxy_authorization = http_upstream});
  const std::size_t early = std::min(buffered.size(), request.content_length);
  first.append(buffered, 0, early);
  co_await server->write_all(std::move(first));
  co_await relay_both_ways(client, *server, request.content_length - early,
                           options.idle_timeout_ms);
}

async::Task<void> serve(std::shared_ptr<const Settings> settings, TcpStream connection) {
  // Parameters live as long as the task's handle; a local closes the connection when it ends.
  TcpStream client = std::move(connection);
  try {
    co_await relay(*settings, client);
  } catch (const std::exception&) {
    // The browser sees its connection closed, as after any network failure.
  }
}

// The tasks serving connections; the proxy cancels them when it stops.
struct Connections {
  std::vector<async::TaskHandle<void>> tasks;
};

async::Task<void> accept_connections(std::shared_ptr<const Settings> settings,
                                     std::shared_ptr<Connections> connections,
                                     TcpStream listening) {
  TcpStream listener = std::move(listening);
  for (;;) {
    TcpStream client;
    try {
      client = co_await listener.accept();
    } catch (const RuntimeError&) {
      // Out of descriptors, say: waited out below rather than spun on.
    }
    if (!client.is_open()) {
      co_await async::sleep(50.0);
      continue;
    }
    std::erase_if(connections->tasks, [](const auto& task) { return task.done(); });
    connections->tasks.push_back(async::spawn(serve(settings, std::move(client))));
  }
}

}  // namespace

struct ForwardProxy::State {
  std::uint16_t port = 0;
  async::TaskHandle<void> acceptor;
  std::shared_ptr<Connections> connections = std::make_shared<Connections>();

  void cancel_all() {
    if (acceptor.valid()) acceptor.cancel();
    for (auto& task : connections->tasks) task.cancel();
  }
  bool all_done() const {
    return (!acceptor.valid() || acceptor.done()) &&
           std::all_of(connections->tasks.begin(), connections->tasks.end(),
                       [](const auto& task) { return task.done(); });
  }
};

ForwardProxy ForwardProxy::start(ForwardProxyOptions options) {
  if (!options.guard) options.guard = UrlGuard::strict();
  auto settings = std::make_shared<Settings>();
  TcpStream listener = options.listener >= 0 ? TcpStream::adopt(std::exchange(options.listener, -1))
                                             : TcpStream::listen_on_loopback();
  if (options.upstream) settings->upstream = next_hop_of(*options.upstream);
  settings->options = std::move(options);
  auto state = std::make_shared<State>();
  state->port = listener.local_port();
  state->acceptor = async::spawn(
      accept_connections(std::move(settings), state->connections, std::move(listener)));
  return ForwardProxy(std::move(state));
}

ForwardProxy::ForwardProxy(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
ForwardProxy::ForwardProxy(ForwardProxy&&) noexcept = default;
ForwardProxy& ForwardProxy::operator=(ForwardProxy&& other) noexcept {
  if (this != &other) {
    if (state_) state_->cancel_all();
    state_ = std::move(other.state_);
  }
  return *this;
}

ForwardProxy::~ForwardProxy() {
  if (state_) state_->cancel_all();
}

std::string ForwardProxy::address() const { return fmt::format("127.0.0.1:{}", port()); }

std::uint16_t ForwardProxy::port() const noexcept { return state_ ? state_->port : 0; }

async::Task<void> ForwardProxy::stop() {
  if (!state_) co_return;
  state_->cancel_all();
  // Cancelled tasks end on the loop's next turns, once their waits are undone.
  while (!state_->all_done()) co_await async::sleep(1.0);
}

}  // namespace korvel::infrastructure::web::internal
