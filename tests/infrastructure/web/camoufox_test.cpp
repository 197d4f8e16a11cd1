#include "korvel/infrastructure/web/camoufox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

TEST(CamoufoxScraper, LaunchOptionsHoldOnlyWhatIsGiven) {
  const CamoufoxScraper scraper;
  struct Case {
    const char* name;
    BrowserPersona persona;
    Value proxy;
    Value expected;
  };
  const Value credentials = {{"server", "http://p:1"}, {"username", "u"}, {"password", "w"}};
  const std::vector<Case> cases = {
      {"defaults", {}, nullptr, {{"headless", true}}},
      {"empty texts and proxy", {.locale = "", .timezone = ""}, "", {{"headless", true}}},
      {"empty proxy map", {}, Value::object(), {{"headless", true}}},
      {"all given",
       {.locale = "de-DE", .timezone = "Europe/Berlin", .humanize = true, .geoip = true},
       "http://p:1",
       {{"headless", true},
        {"locale", "de-DE"},
        {"timezone", "Europe/Berlin"},
        {"humanize", true},
        {"geoip", true},
        {"proxy", {{"server", "http://p:1"}}}}},
      {"proxy map unchanged", {}, credentials, {{"headless", true}, {"proxy", credentials}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scraper.launch_options(c.persona, c.proxy), c.expected);
  }
  EXPECT_EQ(CamoufoxScraper({.headless = false}).launch_options({}, nullptr),
            (Value{{"headless", false}}));
}

TEST(CamoufoxScraper, RefusesWhatTheStockBrowserCannotDoAndFailsWithoutABrowser) {
  test::HttpPeer peer;
  auto guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
  CamoufoxScraper scraper(
      {.max_retries = 1, .check_robots = false, .guard = guard, .executable = "/no/such/firefox"});
  logging::LogCapture capture;
  EXPECT_THROW(async::run(scraper.scrape(peer.url("/"), nullptr, nullptr, {.humanize = true})),
               ValueError);
  EXPECT_THROW(async::run(scraper.scrape(peer.url("/"), nullptr, nullptr, {.geoip = true})),
               ValueError);
  EXPECT_THROW(async::run(scraper.scrape("file:///etc/passwd")), ValueError);
  EXPECT_TRUE(capture.events().empty());

  EXPECT_EQ(async::run(scraper.scrape(peer.url("/")), {.virtual_time = true}), Value::object());
  EXPECT_FALSE(scraper.browser_installed()) << "looked for again on the next attempt";
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].event, "scrape_failed");
  EXPECT_EQ(capture.events()[0].fields["backend"], "CamoufoxScraper");
  EXPECT_TRUE(async::run(scraper.search("anything")).empty());
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace korvel::infrastructure::web
