#include "korvel/infrastructure/web/duckduckgo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/http_peer.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

// A result page as the service's HTML endpoint writes it, with an advertisement first.
const char* const kResults = R"(<!DOCTYPE html><html><body><div id="links">
<div class="result results_links result--ad"><a class="result__a" href="https://ads.example/">Ad</a></div>
<div class="result results_links web-result"><h2 class="result__title">
  <a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2Fa%3Fb%3Dc&amp;rut=x">First <b>hit</b></a></h2>
  <a class="result__snippet" href="#">About the first.</a></div>
<div class="result results_links web-result"><h2 class="result__title">
  <a class="result__a" href="https://two.example/">Second</a></h2></div>
<div class="result results_links web-result"><h2 class="result__title"><a class="result__a">Third</a></h2>
  <div class="result__snippet">No link.</div></div>
</div></body></html>)";

DuckDuckGoSearchOptions local(const test::HttpPeer& peer, int max_retries = 3) {
  return {.max_retries = max_retries,
          .base_url = "http://127.0.0.1:" + std::to_string(peer.port()),
          .guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true})};
}

TEST(DuckDuckGoSearch, MapsTheResultsInRankOrder) {
  test::HttpPeer peer;
  peer.respond("/html/", 200, kResults, {{"Content-Type", "text/html"}});
  DuckDuckGoSearch engine(local(peer));
  const auto results =
      async::run(engine.search("  two words  ", 10, {.region = "", .safesearch = "moderate"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (Value{{"title", "First\nhit"},
                               {"url", "https://one.example/a?b=c"},
                               {"snippet", "About the first."},
                               {"score", 1.0 / 61},
                               {"score_basis", "rank"}}));
  EXPECT_EQ(results[1]["url"], "https://two.example/");
  EXPECT_EQ(results[1]["snippet"], "");
  EXPECT_EQ(results[1]["score"], 1.0 / 62);
  EXPECT_EQ(results[2]["url"], "");
  EXPECT_EQ(results[2]["score"], 1.0 / 63);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].method, "POST");
  // The query keeps its spaces; an empty filter is not sent.
  EXPECT_EQ(peer.requests()[0].body, "q=++two+words++&kp=-1");

  EXPECT_EQ(async::run(engine.search("x", 1)).size(), 1u);
  EXPECT_EQ(peer.requests().back().body, "q=x");
}

TEST(DuckDuckGoSearch, BlankQueriesSendNothing) {
  test::HttpPeer peer;
  logging::LogCapture capture;
  DuckDuckGoSearch engine(local(peer));
  EXPECT_TRUE(async::run(engine.search("   ")).empty());
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(capture.events().empty());
}

struct MySearch : DuckDuckGoSearch {
  using DuckDuckGoSearch::DuckDuckGoSearch;
};

TEST(DuckDuckGoSearch, FailuresAreRetriedThenLoggedAsAnEmptyList) {
  test::HttpPeer peer;
  peer.respond("/html/", 500, "down");
  logging::LogCapture capture;
  MySearch engine(local(peer, 2));
  EXPECT_TRUE(async::run(engine.search("q"), {.virtual_time = true}).empty());
  EXPECT_EQ(peer.requests().size(), 3u);
  ASSERT_EQ(capture.events().size(), 1u);
  const auto event = capture.events()[0];
  EXPECT_EQ(event.event, "search_failed");
  EXPECT_EQ(event.fields["query"], "q");
  EXPECT_EQ(event.fields["backend"], "MySearch");

  // An empty page is an empty list, not a failure.
  test::HttpPeer empty;
  empty.respond("/html/", 200, "<html><body>No results.</body></html>");
  logging::LogCapture quiet;
  EXPECT_TRUE(async::run(DuckDuckGoSearch(local(empty)).search("q")).empty());
  EXPECT_TRUE(quiet.events().empty());
}

TEST(DuckDuckGoSearch, SlowAttemptsTimeOutAndAreRetried) {
  test::HttpPeer peer;
  peer.slow_head("/html/", 2'000, "late");
  logging::LogCapture capture;
  DuckDuckGoSearch engine({.timeout = 0.2,
                           .max_retries = 1,
                           .base_url = local(peer).base_url,
                           .guard = local(peer).guard});
  EXPECT_TRUE(async::run(engine.search("q")).empty());
  EXPECT_EQ(peer.requests().size(), 2u);
  ASSERT_EQ(capture.events().size(), 1u);
}

// A search changes nothing: one whose answer broke off after the server had it is asked again.
TEST(DuckDuckGoSearch, ASearchWhoseAnswerBrokeOffIsAskedAgain) {
  using Peer = ::korvel::test::RawHttpPeer;
  std::atomic<int> posts{0};
  Peer peer([&](const Peer::Request&) {
    if (++posts == 1) return Peer::Reply{"HTTP/1.1 200 OK\r\n", Peer::End::reset};
    return Peer::ok(kResults, "text/html");
  });
  DuckDuckGoSearch engine(
      {.base_url = peer.url(""),
       .guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true})});
  EXPECT_EQ(async::run(engine.search("q"), {.virtual_time = true}).size(), 3u);
  EXPECT_EQ(posts, 2);
}

TEST(DuckDuckGoSearch, DoesNotScrape) {
  DuckDuckGoSearch engine;
  try {
    async::run(engine.scrape("https://example.com/"));
    FAIL() << "scrape returned";
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "DuckDuckGoSearch does not support scraping");
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
