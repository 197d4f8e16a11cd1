// The Firefox scraper against real headless Firefox and pages served on loopback.
#include <gtest/gtest.h>

#include <string>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/camoufox.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::infrastructure::web {
namespace {

TEST(CamoufoxScraperInBrowser, RendersThePageAsThePersonaWithCookiesVettingEveryRequest) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  test::HttpPeer peer;
  browser_site::serve(peer,
                      "' ' + navigator.language + ' ' + "
                      "Intl.DateTimeFormat().resolvedOptions().timeZone");
  CamoufoxScraper scraper(browser_site::local());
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
  browser_site::expect_failures_logged<CamoufoxScraper>(peer, browser_site::local(),
                                                        "CamoufoxScraper");
}

TEST(CamoufoxScraperInBrowser, PageElementsOpenNoConnectionToAddressesTheGuardRefuses) {
  SKIP_WITHOUT_BROWSER("firefox-esr", "firefox");
  browser_site::expect_no_connection_inward<CamoufoxScraper>({});
}

}  // namespace
}  // namespace korvel::infrastructure::web
