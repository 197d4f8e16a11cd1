// The browsers' forward proxy, driven by a plain socket client the way a browser talks to it.
#include "korvel/infrastructure/web/internal/forward_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "peers/accept_counter.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

// Everything the proxy on `port` answers to `request`, until it closes the connection; "[open]"
// ends it when the proxy kept the connection open for 10 s without a byte.
std::string exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const timeval wait{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, n);
    if (n < 0) reply += "[open]";
  }
  ::close(fd);
  return reply;
}

// A SOCKS5 proxy without authentication that takes every name it is asked for to the loopback
// port asked for, and records the names.
class Socks5Peer {
 public:
  Socks5Peer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client >= 0) serve(client);
    });
  }
  ~Socks5Peer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string asked_for() const {
    std::lock_guard lock(mutex_);
    return asked_for_;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  static std::string read_exactly(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }
  void serve(int client) {
    const std::string greeting = read_exactly(client, 3);
    ::send(client, "\x05\x00", 2, MSG_NOSIGNAL);
    const std::string head = read_exactly(client, 5);
    if (greeting != std::string("\x05\x01\x00", 3) || head.size() != 5 || head[3] != '\x03') {
      ::close(client);
      return;
    }
    const std::string rest = read_exactly(client, static_cast<unsigned char>(head[4]) + 2);
    const int port = (static_cast<unsigned char>(rest[rest.size() - 2]) << 8) |
                     static_cast<unsigned char>(rest[rest.size() - 1]);
    {
      std::lock_guard lock(mutex_);
      asked_for_ = rest.substr(0, rest.size() - 2) + ":" + std::to_string(port);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(port);
    ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    ::send(client, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10, MSG_NOSIGNAL);
    pollfd both[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                      {.fd = server, .events = POLLIN, .revents = 0}};
    char chunk[4096];
    while (::poll(both, 2, 10'000) > 0) {
      const bool from_client = (both[0].revents & (POLLIN | POLLHUP)) != 0;
      const int from = from_client ? client : server;
      const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      ::send(from_client ? server : client, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    ::close(server);
    ::close(client);
  }

  int listener_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string asked_for_;
};

async::Task<std::string> through(ForwardProxyOptions options, std::string request) {
  ForwardProxy proxy = ForwardProxy::start(std::move(options));
  const int port = proxy.port();
  std::string reply =
      co_await async::to_thread([port, request] { return exchange(port, request); });
  co_await proxy.stop();
  co_return reply;
}

std::string get(const std::string& address, const std::string& extra = "") {
  return "GET http://" + address + " HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\n" +
         extra + "\r\n";
}

TEST(ForwardProxy, RelaysWhatTheGuardAllowsAndConnectsNowhereElse) {
  test::HttpPeer page;
  page.respond("/page", 200, "page body", {{"Content-Type", "application/octet-stream"}});
  test::AcceptCounter internal;
  const std::string allowed = "127.0.0.1:" + std::to_string(page.port());
  const std::string refused = "127.0.0.1:" + std::to_string(internal.port());
  const auto name = browser_site::loopback_host_name();
  struct Case {
    const char* name;
    std::string request;
    std::string reply_starts;  // "": no answer at all
    bool page_body = false;
  };
  std::vector<Case> cases = {
      {"request for the page server, sent on in origin form", get(allowed + "/page"),
       "HTTP/1.1 200", true},
      {"tunnel to the page server",
       "CONNECT " + allowed + " HTTP/1.1\r\nHost: " + allowed +
           "\r\n\r\nGET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 Connection established", true},
      {"tunnel to a refused address", "CONNECT " + refused + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
      {"request for a refused address", get(refused + "/"), ""},
      {"host the guard refuses by its name",
       get("localhost:" + std::to_string(page.port()) + "/page"), ""},
      {"second request on the connection, for another address",
       get(allowed + "/page") + get(refused + "/"), "HTTP/1.1 200", true},
      {"relative target", "GET /page HTTP/1.1\r\nHost: " + allowed + "\r\n\r\n", "HTTP/1.1 400"},
      {"body in chunks", get(allowed + "/page", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n",
       "HTTP/1.1 400"},
      {"head over the cap", get(allowed + "/page", "X-Filler: " + std::string(3000, 'a') + "\r\n"),
       "HTTP/1.1 431"},
  };
  if (name) {
    cases.push_back({"name that resolves to a refused address",
                     get(*name + ":" + std::to_string(internal.port()) + "/"), ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = async::run(
        through({.guard = std::make_shared<const browser_site::OnlyPageServer>(page.port()),
                 .max_head_bytes = 2048},
                c.request));
    if (c.reply_starts.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_TRUE(reply.starts_with(c.reply_starts)) << reply;
    }
    EXPECT_EQ(reply.find("page body") != std::string::npos, c.page_body) << reply;
  }
  EXPECT_EQ(internal.accepted(), 0);
  const auto seen = page.requests();
  ASSERT_EQ(seen.size(), 3u) << "the request, the tunnel and the first of two";
  for (const auto& request : seen) {
    EXPECT_EQ(request.path, "/page");
    EXPECT_EQ(request.header("Proxy-Connection"), "");
    EXPECT_EQ(request.header("Connection"), "close");
  }
}

TEST(ForwardProxy, CutsARelayedConnectionOnlyOnceNeitherWayMovesABytePastTheIdleTime) {
  // Through a tunnel the browser sends nothing after its request while the server keeps sending,
  // for longer than the idle time in all, then stalls: the reply arrives whole, and the
  // connection is closed once it has been quiet for the idle time.
  test::HttpPeer page;
  page.stream("/slow", {"one ", "two ", "three ", "four"},
              {.content_type = "application/octet-stream",
               .pace_ms = 400,
               .then = test::HttpPeer::Then::stall});
  const std::string reply = async::run(
      through({.guard = std::make_shared<const browser_site::OnlyPageServer>(page.port()),
               .idle_timeout_ms = 1000.0},
              "CONNECT 127.0.0.1:" + std::to_string(page.port()) +
                  " HTTP/1.1\r\n\r\nGET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(reply.find("one \r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("four\r\n"), std::string::npos) << reply;
  EXPECT_FALSE(reply.ends_with("[open]")) << reply;
}

TEST(ForwardProxy, PassesRequestsToTheCallersProxyButReachesBypassedHostsDirectly) {
  // The upstream peer is the caller's proxy: it is asked for whole addresses.
  test::HttpPeer upstream;
  upstream.respond("http://site.example/page", 200, "via the caller's proxy",
                   {{"Content-Type", "application/octet-stream"}});
  test::HttpPeer page;
  page.respond("/page", 200, "page body", {{"Content-Type", "application/octet-stream"}});
  const ForwardProxyOptions options{
      .guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true}),
      .upstream = ProxySettings{.server = "127.0.0.1:" + std::to_string(upstream.port()),
                                .bypass = "127.0.0.1"}};

  const std::string proxied =
      async::run(through(options, get("site.example/page", "Proxy-Authorization: Basic dTpw\r\n")));
  EXPECT_NE(proxied.find("via the caller's proxy"), std::string::npos) << proxied;
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].header("Proxy-Authorization"), "Basic dTpw");

  const std::string direct =
      async::run(through(options, get("127.0.0.1:" + std::to_string(page.port()) + "/page",
                                      "Proxy-Authorization: Basic dTpw\r\n")));
  EXPECT_NE(direct.find("page body"), std::string::npos) << direct;
  ASSERT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(page.requests()[0].header("Proxy-Authorization"), "")
      << "credentials for the caller's proxy go to no other host";
  EXPECT_EQ(upstream.requests().size(), 1u);
}

TEST(ForwardProxy, AsksACallersHttpProxyForTunnelsWithTheBrowsersCredentials) {
  // The caller's proxy reads one tunnel request and grants it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string asked;
  std::thread upstream([listener, &asked] {
    const int client = ::accept(listener, nullptr, nullptr);
    char byte = 0;
    while (asked.find("\r\n\r\n") == std::string::npos && ::recv(client, &byte, 1, 0) == 1) {
      asked.push_back(byte);
    }
    const std::string granted = "HTTP/1.1 200 Connection established\r\n\r\ntunnelled";
    ::send(client, granted.data(), granted.size(), MSG_NOSIGNAL);
    ::close(client);
  });
  const std::string reply = async::run(through(
      {.upstream =
           ProxySettings{.server = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))}},
      "CONNECT site.example:443 HTTP/1.1\r\nHost: site.example:443\r\n"
      "Proxy-Authorization: Basic dTpw\r\n\r\n"));
  upstream.join();
  ::close(listener);
  EXPECT_EQ(reply, "HTTP/1.1 200 Connection established\r\n\r\ntunnelled");
  EXPECT_EQ(asked,
            "CONNECT site.example:443 HTTP/1.1\r\nHost: site.example:443\r\n"
            "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(ForwardProxy, OpensTunnelsThroughACallersSocks5ProxyLeavingItTheName) {
  test::HttpPeer page;
  page.respond("/page", 200, "page body", {{"Content-Type", "application/octet-stream"}});
  Socks5Peer socks;
  const std::string site = "site.example:" + std::to_string(page.port());
  const std::string reply = async::run(through(
      {.guard = std::make_shared<const UrlGuard>(),
       .upstream = ProxySettings{.server = "socks5://127.0.0.1:" + std::to_string(socks.port())}},
      get(site + "/page")));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("page body"), std::string::npos) << reply;
  EXPECT_EQ(socks.asked_for(), site);
  ASSERT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(page.requests()[0].path, "/page");
}

TEST(ForwardProxy, RefusesACallersProxyItCannotPassRequestsTo) {
  for (const char* server : {"socks4://127.0.0.1:1080", "https://proxy.example:443"}) {
    SCOPED_TRACE(server);
    EXPECT_THROW(async::run([](std::string address) -> async::Task<void> {
                   ForwardProxy::start({.upstream = ProxySettings{.server = address}});
                   co_return;
                 }(server)),
                 ValueError);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
