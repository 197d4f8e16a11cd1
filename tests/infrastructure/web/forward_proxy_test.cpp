// The browsers' forward proxy, driven by a plain socket client the way a browser talks to it.
#include "korvel/infrastructure/web/internal/forward_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "peers/accept_counter.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

// Everything the proxy on `port` answers to `request`, until it closes the connection.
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
  }
  ::close(fd);
  return reply;
}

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
