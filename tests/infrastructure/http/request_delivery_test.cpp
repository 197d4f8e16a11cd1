// What the HTTP client's failures say of whether their request reached the server, and which
// requests it sends again on a new connection when a reused one closed under them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/http/address_policy.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/sse.hpp"
#include "peers/http_peer.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::infrastructure::http {
namespace {

using Peer = ::korvel::test::RawHttpPeer;

// How a run of requests ended: the last one's answer, or what its failure said.
struct Outcome {
  std::optional<HttpResponse> response;
  std::string error;
  bool delivered = false;
  bool retryable = true;
};

// Sends `requests` one after another on one loop (so on one connection where it stays open).
Outcome send_all(std::vector<HttpRequest> requests) {
  return async::run([](std::vector<HttpRequest> all) -> async::Task<Outcome> {
    Outcome outcome;
    try {
      for (HttpRequest& request : all) outcome.response = co_await HttpClient().request(request);
    } catch (const HttpError& e) {
      outcome = {
          .error = e.what(), .delivered = e.may_have_been_delivered(), .retryable = e.retryable()};
    }
    co_return outcome;
  }(std::move(requests)));
}

int released_port() {
  test::HttpPeer gone;
  return gone.port();
}

// What `error` says, for an Outcome.
Outcome outcome_of(const HttpError& error) {
  return {.error = error.what(),
          .delivered = error.may_have_been_delivered(),
          .retryable = error.retryable()};
}

// A request's method and mark, and whether it is safe to send twice.
struct Kind {
  std::string method;
  bool retry_safe;
  bool safe_twice;
};
const std::vector<Kind> kKinds = {{"POST", false, false}, {"PATCH", false, false},
                                  {"POST", true, true},   {"GET", false, true},
                                  {"PUT", false, true},   {"DELETE", false, true}};

TEST(HttpRequestDelivery, FailuresSayWhetherTheRequestMayHaveArrived) {
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (request.path == "/unanswered") return {"", Peer::End::close};
    if (request.path == "/reset-after-status") return {status, Peer::End::reset};
    if (request.path == "/short-body") {
      return {status + "Content-Length: 40\r\n\r\n{\"paid\"", Peer::End::close};
    }
    if (request.path == "/cut-chunk") {
      return {status + "Transfer-Encoding: chunked\r\n\r\n28\r\n{\"paid\"", Peer::End::close};
    }
    return Peer::ok("{}");
  });
  struct Case {
    std::string url;
    bool delivered;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(released_port()) + "/pay";
  for (const Case& c : {Case{refused, false}, Case{peer.url("/unanswered"), true},
                        Case{peer.url("/reset-after-status"), true},
                        Case{peer.url("/short-body"), true}, Case{peer.url("/cut-chunk"), true}}) {
    struct Kind {
      std::string method;
      bool retry_safe;
    };
    for (const Kind& kind : {Kind{"POST", false}, Kind{"PATCH", false}, Kind{"POST", true},
                             Kind{"GET", false}, Kind{"PUT", false}}) {
      SCOPED_TRACE(c.url + " " + kind.method + (kind.retry_safe ? " marked retry-safe" : ""));
      const Outcome outcome = send_all(
          {{.method = kind.method, .url = c.url, .body = "{}", .retry_safe = kind.retry_safe}});
      ASSERT_FALSE(outcome.error.empty()) << "no failure";
      EXPECT_EQ(outcome.delivered, c.delivered) << outcome.error;
      // Only what may have arrived and is not safe to send twice must not be sent again.
      const bool safe = kind.retry_safe || kind.method == "GET" || kind.method == "PUT";
      EXPECT_EQ(outcome.retryable, !c.delivered || safe) << outcome.error;
    }
  }
}

// Refuses the first address it is asked about, whichever it is, and allows every later one.
class RefuseFirstAddress : public AddressPolicy {
 protected:
  bool check(const ConnectAddress&) const override { return asked_++ > 0; }

 private:
  mutable int asked_ = 0;
};

// "localhost" resolves to an address of each family, and the peer listens on both: curl moves
// past the refused first address and sends the request on the second. The exchange's outcome is
// that connection's, not the refusal: an answer that never came says the request may have
// arrived, and only what is safe twice may be sent again. The request arrived once.
TEST(HttpRequestDelivery, ARefusalOfAnAddressCurlMovedPastIsNotTheOutcome) {
  Peer peer(
      [](const Peer::Request&) -> Peer::Reply {
        return {"", Peer::End::close};
      },
      Peer::Families::both);
  const std::string url = "http://localhost:" + std::to_string(peer.port()) + "/pay";
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.method + (kind.retry_safe ? " marked retry-safe" : ""));
    const std::size_t before = peer.requests().size();
    const Outcome outcome = async::run([&]() -> async::Task<Outcome> {
      try {
        co_await HttpClient().request({.method = kind.method,
                                       .url = url,
                                       .body = "{}",
                                       .address_policy = std::make_shared<RefuseFirstAddress>(),
                                       .retry_safe = kind.retry_safe});
      } catch (const HttpRefusedError& e) {
        ADD_FAILURE() << "the refusal of the address moved past: " << e.what();
      } catch (const HttpError& e) {
        co_return outcome_of(e);
      }
      co_return Outcome{};
    }());
    ASSERT_FALSE(outcome.error.empty()) << "no failure";
    EXPECT_TRUE(outcome.delivered) << outcome.error;
    EXPECT_EQ(outcome.retryable, kind.safe_twice) << outcome.error;
    EXPECT_EQ(peer.requests().size(), before + 1);
  }
}

TEST(HttpRequestDelivery, AReusedConnectionClosingUnderARequestResendsOnlyWhatIsSafeTwice) {
  // The first request on a connection is answered; a later one is read, then its connection
  // closes without a byte of answer. A request sent again comes on a new connection, first there.
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    if (request.place > 0) return {"", Peer::End::close};
    return Peer::ok("{\"ok\": true}");
  });
  struct Case {
    std::string method;
    bool retry_safe;
    bool sent_again;
  };
  for (const Case& c :
       {Case{"POST", false, false}, Case{"PATCH", false, false}, Case{"POST", true, true},
        Case{"GET", false, true}, Case{"PUT", false, true}, Case{"DELETE", false, true}}) {
    SCOPED_TRACE(c.method + (c.retry_safe ? " marked retry-safe" : ""));
    const std::string path = "/work-" + c.method + (c.retry_safe ? "-safe" : "");
    const Outcome outcome = send_all(
        {{.url = peer.url("/warm")},
         {.method = c.method, .url = peer.url(path), .body = "{}", .retry_safe = c.retry_safe}});
    int received = 0;
    bool on_kept_connection = false;
    for (const auto& seen : peer.requests()) {
      if (seen.path != path) continue;
      on_kept_connection = on_kept_connection || (received == 0 && seen.place > 0);
      ++received;
    }
    // A machine that stalled 2 s after the warm-up idled its connection past the bound of a
    // request not safe twice, which then went out on a new one: not the road under test.
    if (!c.sent_again && !on_kept_connection) continue;
    if (c.sent_again) {
      EXPECT_EQ(received, 2);
      ASSERT_TRUE(outcome.response) << outcome.error;
      EXPECT_EQ(outcome.response->status, 200);
    } else {
      EXPECT_EQ(received, 1);
      EXPECT_FALSE(outcome.response && outcome.error.empty()) << "answered as a success";
      EXPECT_NE(outcome.error.find("may have acted on it"), std::string::npos) << outcome.error;
      EXPECT_TRUE(outcome.delivered);
      EXPECT_FALSE(outcome.retryable);
    }
  }
}

TEST(HttpRequestDelivery, APostIsNotSentAgainThroughAProxyAndFollowsARedirectOnce) {
  // The peer stands for a forward proxy (the request line names the whole URL) and for a server
  // that moves a POST on with 307; a request's second place on a connection is read, then the
  // connection closes without a byte of answer.
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    if (request.path.ends_with("/moved-pay")) {
      return {"HTTP/1.1 307 Moved\r\nLocation: /pay\r\nContent-Length: 0\r\n\r\n"};
    }
    if (request.place > 0 && request.path.ends_with("/proxied-pay")) return {"", Peer::End::close};
    return Peer::ok("{\"ok\": true}");
  });
  const auto received = [&](const std::string& tail) {
    int count = 0;
    for (const auto& seen : peer.requests()) count += seen.path.ends_with(tail);
    return count;
  };
  // A host no one serves: only the proxy is reached.
  const std::string far = "http://192.0.2.1";
  const Outcome proxied = send_all(
      {{.url = far + "/warm", .proxy = peer.url("")},
       {.method = "POST", .url = far + "/proxied-pay", .body = "{}", .proxy = peer.url("")}});
  EXPECT_EQ(received("/proxied-pay"), 1);
  // Unless a stall of 2 s after the warm-up made the POST take a new connection, which answers.
  const bool proxied_on_kept_connection = peer.requests().back().place > 0;
  if (proxied_on_kept_connection) {
    EXPECT_FALSE(proxied.response && proxied.error.empty()) << "answered as a success";
    EXPECT_TRUE(proxied.delivered);
    EXPECT_FALSE(proxied.retryable);
  }

  // A followed redirect is a new sending, not the same one again.
  const Outcome redirected = send_all(
      {{.url = peer.url("/warm")},
       {.method = "POST", .url = peer.url("/moved-pay"), .body = "{}", .follow_redirects = true}});
  ASSERT_TRUE(redirected.response) << redirected.error;
  EXPECT_EQ(redirected.response->status, 200);
  EXPECT_EQ(received("/moved-pay"), 1);
  EXPECT_EQ(received("/pay"), 1);
}

TEST(HttpRequestDelivery, APostKeepsItsConnectionAndGoesOutOnceAfterAnIdleClose) {
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    Peer::Reply reply = Peer::ok("{\"ok\": true}");
    // The server ends the connection once it has answered: the client finds it closed later.
    if (request.path == "/last") reply.end = Peer::End::close;
    return reply;
  });
  bool posted_within_2s = false;
  const Outcome outcome = async::run([&]() -> async::Task<Outcome> {
    const HttpClient client;
    const auto posting = std::chrono::steady_clock::now();
    for (const char* path : {"/a", "/b", "/last"}) {
      co_await client.request({.method = "POST", .url = peer.url(path), .body = "{}"});
    }
    // A stall of 2 s among them idles the connection past the bound of a POST.
    posted_within_2s = std::chrono::steady_clock::now() - posting < std::chrono::seconds(2);
    while (peer.closed_by_peer() < 1) co_await async::sleep(1);
    co_return Outcome{.response = co_await client.request(
                          {.method = "POST", .url = peer.url("/after"), .body = "{}"})};
  }());
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 200);
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 4u);
  if (posted_within_2s) {
    EXPECT_EQ(seen[1].connection, seen[0].connection) << "a POST did not reuse the connection";
    EXPECT_EQ(seen[2].connection, seen[0].connection);
  }
  EXPECT_EQ(seen[3].path, "/after");
  EXPECT_NE(seen[3].connection, seen[0].connection);
}

// The chunks of `body`, handed on one by one as a host's own wrapper would.
async::Generator<std::string> passed_on(async::Generator<std::string> body) {
  while (std::optional<std::string> chunk = co_await body.next()) co_yield std::move(*chunk);
}

// Once any of the answer came the server had the request: a status error and an event stream
// whose reader finds it breaking its rules or caps say so, and are retryable only for a request
// safe to send twice.
TEST(HttpRequestDelivery, ErrorsAfterTheAnswerBeganSayItMayHaveArrived) {
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    if (request.path == "/gateway") {
      return {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"};
    }
    if (request.path == "/not-utf8")
      return Peer::ok("data: started\n\ndata: \xff\n\n", "text/event-stream");
    if (request.path == "/long-line")
      return Peer::ok("data: " + std::string(64, 'a') + "\n\n", "text/event-stream");
    return Peer::ok("data: " + std::string(40, 'a') + "\ndata: " + std::string(40, 'b') + "\n\n",
                    "text/event-stream");
  });
  const SseLimits limits{.max_line_bytes = 60, .max_event_bytes = 64};
  // How the answer is read: raised for status, or its event stream read one way or another.
  // A host may pass the body through chunks of its own, kept in the stream (rewrapped) or in a
  // stream it builds.
  enum class Read { status, data_lines, events, plain_chunks, rewrapped, host_built };
  struct Case {
    std::string path;
    Read read;
  };
  for (const Case& c : {Case{"/gateway", Read::status}, Case{"/not-utf8", Read::data_lines},
                        Case{"/not-utf8", Read::events}, Case{"/long-line", Read::data_lines},
                        Case{"/big-event", Read::events}, Case{"/not-utf8", Read::plain_chunks},
                        Case{"/not-utf8", Read::rewrapped}, Case{"/long-line", Read::host_built}}) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(c.path + " read " + std::to_string(static_cast<int>(c.read)) + " by " +
                   kind.method + (kind.retry_safe ? " marked retry-safe" : ""));
      const HttpRequest request{.method = kind.method,
                                .url = peer.url(c.path),
                                .body = "{}",
                                .retry_safe = kind.retry_safe};
      const Outcome outcome = async::run([&]() -> async::Task<Outcome> {
        try {
          if (c.read == Read::status) {
            raise_for_status(co_await HttpClient().request(request));
            co_return Outcome{};
          }
          HttpStream stream = co_await HttpClient().stream(request);
          if (c.read == Read::events) {
            auto events = read_sse_events(std::move(stream.body), limits);
            while (co_await events.next()) {
            }
          } else if (c.read == Read::data_lines) {
            auto lines = read_sse_data_lines(std::move(stream.body), limits);
            while (co_await lines.next()) {
            }
          } else if (c.read == Read::plain_chunks) {
            // Chunks the reader cannot trace to a request: not known to be safe twice.
            auto lines = read_sse_data_lines(async::Generator<std::string>(std::move(stream.body)));
            while (co_await lines.next()) {
            }
          } else {
            if (c.read == Read::rewrapped) {
              stream.body = passed_on(std::move(stream.body));
            } else {
              stream =
                  HttpStream{.status = stream.status, .body = passed_on(std::move(stream.body))};
            }
            auto lines = read_sse_data_lines(std::move(stream.body), limits);
            while (co_await lines.next()) {
            }
          }
        } catch (const HttpError& e) {
          co_return outcome_of(e);
        }
        co_return Outcome{};
      }());
      ASSERT_FALSE(outcome.error.empty()) << "no failure";
      EXPECT_TRUE(outcome.delivered) << outcome.error;
      const bool request_known = c.read != Read::plain_chunks && c.read != Read::host_built;
      EXPECT_EQ(outcome.retryable, kind.safe_twice && request_known) << outcome.error;
    }
  }
}

// Through a forward proxy an https request goes out only once the proxy's tunnel and TLS over it
// are up: a CONNECT the proxy refuses, drops or never answers, and a handshake that fails after
// it, send none of the request, and the failure says it may be sent again.
TEST(HttpRequestDelivery, ARequestWhoseTunnelOrHandshakeFailedWasNotSent) {
  std::atomic<bool> release{false};
  std::atomic<int> tunnels{0};
  Peer proxy([&](const Peer::Request& request) -> Peer::Reply {
    if (request.method == "CONNECT") ++tunnels;
    const std::string& far = request.path;  // "host:443"
    if (far.starts_with("refused.")) {
      return {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", Peer::End::close};
    }
    if (far.starts_with("login.")) {
      return {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
              Peer::End::close};
    }
    if (far.starts_with("dropped.")) return {"", Peer::End::close};
    if (far.starts_with("silent.")) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {"", Peer::End::close};
    }
    // The tunnel opens; what comes through it is no TLS.
    return {"HTTP/1.1 200 Connection established\r\n\r\nnot a TLS server\r\n", Peer::End::close};
  });
  // Lets the silent tunnel's thread go, however the test ends, before the proxy joins it.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaser{release};
  // Only the silent tunnel is given up, by its connect time-out; the proxy may read its CONNECT
  // after that, so it comes last and its count is at most one.
  for (const std::string host :
       {"refused.example", "login.example", "dropped.example", "plain.example", "silent.example"}) {
    SCOPED_TRACE(host);
    const bool silent = host.starts_with("silent.");
    const int before = tunnels;
    const Outcome outcome = send_all({{.method = "POST",
                                       .url = "https://" + host + "/pay",
                                       .body = "{\"n\": 1}",
                                       .connect_timeout_ms = silent ? 300.0 : 30'000.0,
                                       .proxy = proxy.url("")}});
    ASSERT_FALSE(outcome.error.empty()) << "no failure";
    if (silent) {
      EXPECT_LE(tunnels - before, 1);
    } else {
      EXPECT_EQ(tunnels - before, 1);
    }
    EXPECT_FALSE(outcome.delivered) << outcome.error;
    EXPECT_TRUE(outcome.retryable) << outcome.error;
  }
}

// A server closes a connection idle past its keep-alive time-out, and may close it while the next
// request is being written: a request not safe twice goes out on a fresh connection once the last
// one has been idle for 2 s; one safe twice keeps it.
TEST(HttpRequestDelivery, ARequestNotSafeTwiceTakesNoConnectionIdleForSeconds) {
  Peer peer([](const Peer::Request&) { return Peer::ok("{}"); });
  bool paid_within_2s = false;
  async::run([&]() -> async::Task<void> {
    const HttpClient client;
    co_await client.request({.url = peer.url("/warm")});
    co_await async::sleep(2100);
    co_await client.request({.method = "POST", .url = peer.url("/search"), .retry_safe = true});
    co_await client.request({.method = "PUT", .url = peer.url("/put")});
    co_await async::sleep(2100);
    const auto paying = std::chrono::steady_clock::now();
    co_await client.request({.method = "POST", .url = peer.url("/pay")});
    co_await client.request({.method = "POST", .url = peer.url("/pay-again")});
    // Curl reads idle time on the real clock, hence real sleeps. A slow machine only lengthens
    // the idle times that must pass the bound; one that stalls 2 s around these two POSTs idles
    // their connection past it, so the last check holds only when they took less than that.
    paid_within_2s = std::chrono::steady_clock::now() - paying < std::chrono::seconds(2);
  }());
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].connection, seen[0].connection) << "a request safe twice left its connection";
  EXPECT_EQ(seen[2].connection, seen[0].connection);
  EXPECT_NE(seen[3].connection, seen[0].connection) << "a POST took a connection idle for 2 s";
  if (paid_within_2s) {
    EXPECT_EQ(seen[4].connection, seen[3].connection) << "a POST left a connection just used";
  }
}

}  // namespace
}  // namespace korvel::infrastructure::http
