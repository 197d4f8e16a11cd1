#include "korvel/infrastructure/web/playwright.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/user_agents.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

std::shared_ptr<const UrlGuard> loopback() {
  return std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
}

// What a scrape does before and around its attempts, shown with a browser that is not there:
// reaching it at all is a logged failure.
TEST(PlaywrightScraper, FrameServesCacheAndRobotsBeforeAnyBrowser) {
  test::HttpPeer peer;
  peer.respond("/robots.txt", 200, "User-agent: *\nDisallow: /private\n");
  auto cache = std::make_shared<WebCache>();
  const Value stored = {{"url", "u"}, {"title", "from another back-end"}};
  async::run(cache->set(peer.url("/cached"), stored));
  PlaywrightScraper scraper(
      {.max_retries = 1, .cache = cache, .guard = loopback(), .executable = "/no/such/chromium"});
  logging::LogCapture capture;
  const auto scrape = [&](const std::string& path) {
    return async::run(scraper.scrape(peer.url(path), Value::array({{{"name", "c"}}})),
                      {.virtual_time = true});
  };
  EXPECT_EQ(scrape("/cached"), stored);
  EXPECT_EQ(scrape("/private/page"), Value::object());
  EXPECT_TRUE(capture.events().empty()) << "neither a hit nor a robots refusal launches";

  EXPECT_EQ(scrape("/public"), Value::object());
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].event, "scrape_failed");
  EXPECT_EQ(capture.events()[0].fields["backend"], "PlaywrightScraper");
  EXPECT_NE(capture.events()[0].fields["error"].get<std::string>().find("/no/such/chromium"),
            std::string::npos);
  EXPECT_EQ(cache->size(), 1u) << "a failure is not cached";

  EXPECT_THROW(async::run(scraper.scrape("http://10.0.0.1/")), ValueError);
  EXPECT_TRUE(async::run(scraper.search("anything", 3)).empty());
}

TEST(PlaywrightScraper, RobotsRulesAreReadForItsOwnUserAgent) {
  PlaywrightScraper scraper({.max_retries = 0, .guard = loopback(), .executable = "/no/such"});
  const std::string agent = scraper.user_agent();
  EXPECT_NE(std::find(CHROME_UAS.begin(), CHROME_UAS.end(), agent), CHROME_UAS.end());
  test::HttpPeer peer;
  peer.respond("/robots.txt", 200, "User-agent: " + agent + "\nDisallow: /mine\n");
  logging::LogCapture capture;
  EXPECT_EQ(async::run(scraper.scrape(peer.url("/mine/page"))), Value::object());
  EXPECT_TRUE(capture.events().empty());
}

TEST(PlaywrightScraper, AHostNameIsVettedBeforeTheBrowserStarts) {
  const auto name = browser_site::loopback_host_name();
  if (!name) GTEST_SKIP() << "this machine's name does not resolve to loopback";
  // The name passes the address text check; what it resolves to does not, and no browser is
  // started to find out (the program named here does not exist).
  PlaywrightScraper scraper({.max_retries = 0, .check_robots = false, .executable = "/no/such"});
  logging::LogCapture capture;
  EXPECT_EQ(async::run(scraper.scrape("http://" + *name + ":9/")), Value::object());
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_TRUE(capture.events()[0].fields["error"].get<std::string>().starts_with(
      "Blocked private/reserved IP: 127."))
      << capture.events()[0].fields["error"];
}

}  // namespace
}  // namespace korvel::infrastructure::web
