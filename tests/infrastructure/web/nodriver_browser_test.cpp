// The Chrome scraper against real headless Chromium and pages served on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/nodriver.hpp"
#include "korvel/infrastructure/web/user_agents.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::infrastructure::web {
namespace {

TEST(NodriverScraperInBrowser, ReadsTheLoadedPageWithCookiesSetOneByOne) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  test::HttpPeer peer;
  browser_site::serve(peer);
  NodriverScraper scraper(browser_site::local());
  const Value cookies = Value::array({{{"name", "a"}, {"value", "1"}, {"url", peer.url("/")}},
                                      {{"name", "b"}, {"value", "2"}, {"url", peer.url("/")}}});
  logging::LogCapture capture;
  const Value page = async::run(scraper.scrape(peer.url("/page"), cookies));

  EXPECT_EQ(page["url"], peer.url("/page"));
  EXPECT_EQ(page["title"], "Local page");
  // Read once the page has loaded: what its script wrote at once is there.
  EXPECT_TRUE(page["text"].get<std::string>().starts_with("Static\nCookie a=1; b=2"))
      << page["text"];
  EXPECT_EQ(page["text"], page["content"]);
  EXPECT_TRUE(capture.events().empty());
  const auto seen = peer.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Cookie"), "a=1; b=2");
  const std::string agent = seen[0].header("User-Agent");
  EXPECT_EQ(std::find(ALL_UAS.begin(), ALL_UAS.end(), agent), ALL_UAS.end())
      << "the browser sends its own user agent";
  EXPECT_FALSE(browser_site::was_asked_for(peer, "/secret"));
}

TEST(NodriverScraperInBrowser, GoesThroughTheProxyGivenAsText) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  // The peer is the proxy: it is asked for the whole address of a host that does not exist.
  test::HttpPeer proxy;
  proxy.respond("http://site.example/page", 200, "<title>Proxied</title><p>via proxy</p>",
                {{"Content-Type", "text/html"}});
  NodriverScraper scraper(browser_site::local({.timeout = 20.0, .max_retries = 0}));
  logging::LogCapture capture;
  const Value page = async::run(scraper.scrape("http://site.example/page", nullptr,
                                               "http://127.0.0.1:" + std::to_string(proxy.port())));
  EXPECT_TRUE(capture.events().empty()) << capture.events()[0].fields.dump();
  EXPECT_EQ(page["title"], "Proxied");
  EXPECT_EQ(page["text"], "via proxy");
}

TEST(NodriverScraperInBrowser, PageElementsOpenNoConnectionToAddressesTheGuardRefuses) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  browser_site::expect_no_connection_inward<NodriverScraper>({});
}

}  // namespace
}  // namespace korvel::infrastructure::web
