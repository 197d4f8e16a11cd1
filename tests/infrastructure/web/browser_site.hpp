// Pages on a loopback peer for the browser scrapers' tests, and the checks that go with them.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/browser_scraper_options.hpp"
#include "korvel/infrastructure/web/internal/browser_install.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/accept_counter.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web::browser_site {

// Skips the test when the browser is not installed.
#define SKIP_WITHOUT_BROWSER(...)                                            \
  if (!::korvel::infrastructure::web::internal::find_program({__VA_ARGS__})) \
  GTEST_SKIP() << "no browser program on PATH: " #__VA_ARGS__

// "/page": a title, an article whose second line the page's script writes from its cookies and
// `extra` (script text giving more to show), and a third line fetched 200 ms later (so it is
// there only if the scraper waited for the network to go quiet). The script also asks for
// "localhost" on the peer's port, which must never leave the browser. "/busy" keeps one request
// open forever; "/inward" redirects to "localhost".
inline void serve(test::HttpPeer& peer, const std::string& extra = "''") {
  const std::string inward = "http://localhost:" + std::to_string(peer.port());
  peer.respond("/page", 200,
               "<html><head><title>Local page</title></head><body><nav>menu</nav><article>"
               "<p>Static</p></article><script>"
               "const article = document.querySelector('article');"
               "article.insertAdjacentHTML('beforeend', '<p>Cookie ' + document.cookie + " +
                   extra +
                   " + '</p>');"
                   "fetch('" +
                   inward +
                   "/secret').catch(() => {});"
                   "setTimeout(() => fetch('/late').then(r => r.text()).then(t =>"
                   " article.insertAdjacentHTML('beforeend', '<p>' + t + '</p>')), 200);"
                   "</script></body></html>",
               {{"Content-Type", "text/html"}});
  peer.respond("/late", 200, "Late text", {{"Content-Type", "text/plain"}});
  peer.respond("/secret", 200, "secret", {{"Content-Type", "text/plain"}});
  peer.stream("/forever", {"x"},
              {.content_type = "text/plain", .then = test::HttpPeer::Then::stall});
  peer.respond("/busy", 200, "<p>busy</p><script>fetch('/forever');</script>",
               {{"Content-Type", "text/html"}});
  peer.redirect("/inward", 302, inward + "/page");
}

// Options for pages on loopback, without robots rules.
inline BrowserScraperOptions local(BrowserScraperOptions options = {}) {
  options.guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
  options.check_robots = false;
  return options;
}

// Scrapes "/busy" and "/inward" with `Scraper` built from `options` (a 5-second time-out, no
// retry): each gives an empty map and one "scrape_failed" naming `backend` and the cause, and the
// refused redirect target is never asked for.
template <class Scraper>
void expect_failures_logged(test::HttpPeer& peer, BrowserScraperOptions options,
                            const std::string& backend) {
  options.timeout = 5.0;
  options.max_retries = 0;
  const std::pair<std::string, std::string> cases[] = {
      {"/busy", "network to go idle took longer than 5000 ms"},
      {"/inward", "Blocked host: localhost"},
  };
  for (const auto& [path, cause] : cases) {
    SCOPED_TRACE(path);
    Scraper scraper(options);
    logging::LogCapture capture;
    EXPECT_EQ(async::run(scraper.scrape(peer.url(path))), Value::object());
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].fields["backend"], backend);
    const std::string error = capture.events()[0].fields["error"].get<std::string>();
    EXPECT_NE(error.find(cause), std::string::npos) << error;
  }
  const auto seen = peer.requests();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& request) {
    return request.path == "/page";
  })) << "the refused hop was never sent";
}

// The machine's own name, when it resolves to loopback only.
inline std::optional<std::string> loopback_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = true;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    loopback =
        loopback && entry->ai_family == AF_INET &&
        (ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  }
  freeaddrinfo(found);
  if (!loopback) return std::nullopt;
  return std::string(name);
}

// Lets pages on loopback through as text, and connections only to the page server's port.
class OnlyPageServer : public UrlGuard {
 public:
  explicit OnlyPageServer(int port) : UrlGuard(Options{.allow_loopback = true}), port_(port) {}

 protected:
  bool check(const http::ConnectAddress& to) const override {
    return to.ip == "127.0.0.1" && to.port == port_;
  }

 private:
  int port_;
};

// Pages whose elements make a browser reach for the internal listener at `port`, each served at
// "/probe/<name>" from `peer`: frames by address and by a name that resolves to loopback (when
// this machine has one), preconnects for http and https, and a script that navigates there.
inline std::vector<std::string> serve_probes(test::HttpPeer& peer, int port) {
  const std::string inward = "127.0.0.1:" + std::to_string(port);
  std::vector<std::pair<std::string, std::string>> probes = {
      {"iframe-by-address", "<iframe src='http://" + inward + "/frame'></iframe>"},
      {"preconnect-http", "<link rel='preconnect' href='http://" + inward + "'>"},
      {"preconnect-https", "<link rel='preconnect' href='https://" + inward + "'>"},
      {"script-navigation", "<script>location.href = 'http://" + inward + "/next';</script>"},
  };
  if (const auto name = loopback_host_name()) {
    probes.emplace_back("iframe-by-name", "<iframe src='http://" + *name + ":" +
                                              std::to_string(port) + "/frame'></iframe>");
  }
  std::vector<std::string> names;
  for (const auto& [name, element] : probes) {
    peer.respond("/probe/" + name, 200,
                 "<html><head><title>Probe</title></head><body><article><p>Probe text</p>"
                 "</article>" +
                     element + "</body></html>",
                 {{"Content-Type", "text/html"}});
    names.push_back(name);
  }
  return names;
}

// Scrapes every probe page with `Scraper` under a guard that allows only the page server: no
// connection reaches the internal listener, not even one that sends nothing. A page that only
// reaches out is read whole; the one that navigates away keeps its page or fails on the refusal,
// never on a time-out.
template <class Scraper>
void expect_no_connection_inward(BrowserScraperOptions options) {
  test::HttpPeer peer;
  test::AcceptCounter internal;
  options.guard = std::make_shared<const OnlyPageServer>(peer.port());
  options.check_robots = false;
  options.timeout = 10.0;
  options.max_retries = 0;
  for (const std::string& probe : serve_probes(peer, internal.port())) {
    SCOPED_TRACE(probe);
    Scraper scraper(options);
    logging::LogCapture capture;
    const int before = internal.accepted();
    const Value page = async::run(scraper.scrape(peer.url("/probe/" + probe)));
    // A connection the browser opened last is taken from the backlog a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(internal.accepted() - before, 0);
    if (probe == "script-navigation" && page.empty()) {
      ASSERT_EQ(capture.events().size(), 1u);
      const std::string error = capture.events()[0].fields["error"].get<std::string>();
      EXPECT_NE(error.find("Blocked private/reserved IP: 127.0.0.1"), std::string::npos) << error;
    } else {
      EXPECT_EQ(page.value("text", ""), "Probe text") << page.dump();
    }
  }
}

inline bool was_asked_for(const test::HttpPeer& peer, const std::string& path) {
  const auto seen = peer.requests();
  return std::any_of(seen.begin(), seen.end(),
                     [&path](const auto& request) { return request.path == path; });
}

}  // namespace korvel::infrastructure::web::browser_site
