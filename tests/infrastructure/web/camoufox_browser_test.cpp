// The Firefox scraper against real headless Firefox and pages served on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/camoufox.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::infrastructure::web {
namespace {

CamoufoxScraperOptions local(CamoufoxScraperOptions options = {}) {
  options.guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true});
  options.check_robots = false;
  return options;
}

TEST(CamoufoxScraperInBrowser, RendersThePageAsThePersonaWithCookiesVettingEveryRequest) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer,
                      "' ' + navigator.language + ' ' + "
                      "Intl.DateTimeFormat().resolvedOptions().timeZone");
  CamoufoxScraper scraper(local());
  const Value cookies =
      Value::array({{{"name", "session"}, {"value", "abc"}, {"url", peer.url("/")}}});
  logging::LogCapture capture;
  const Value page = async::run(scraper.scrape(peer.url("/page"), cookies, nullptr,
                                               {.locale = "de-DE", .timezone = "Asia/Tokyo"}));

  const std::string text = "Static\nCookie session=abc de-DE Asia/Tokyo\nLate text";
  EXPECT_EQ(
      page,
      (Value{
          {"url", peer.url("/page")}, {"title", "Local page"}, {"text", text}, {"content", text}}));
  EXPECT_TRUE(capture.events().empty());
  EXPECT_TRUE(scraper.browser_installed());
  const auto seen = peer.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Cookie"), "session=abc");
  EXPECT_TRUE(seen[0].header("Accept-Language").starts_with("de-DE"));
  EXPECT_TRUE(browser_site::was_asked_for(peer, "/late"));
  EXPECT_FALSE(browser_site::was_asked_for(peer, "/secret"));
}

TEST(CamoufoxScraperInBrowser, FailedAttemptsAreLoggedAndGiveAnEmptyMap) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/busy", "network to go idle took longer than 2000 ms"},
      {"/inward", "Blocked host: localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CamoufoxScraper scraper(local({.timeout = 2.0, .max_retries = 0}));
    logging::LogCapture capture;
    EXPECT_EQ(async::run(scraper.scrape(peer.url(c.path))), Value::object());
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].fields["backend"], "CamoufoxScraper");
    const std::string error = capture.events()[0].fields["error"].get<std::string>();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_FALSE(browser_site::was_asked_for(peer, "/page")) << "the refused hop was never sent";
}

}  // namespace
}  // namespace korvel::infrastructure::web
