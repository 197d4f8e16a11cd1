// The Chromium scraper against real headless Chromium and pages served on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browser_site.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/web/internal/browser_install.hpp"
#include "korvel/infrastructure/web/internal/chromium.hpp"
#include "korvel/infrastructure/web/playwright.hpp"
#include "korvel/logging/capture.hpp"
#include "own_temporary_folder.hpp"

namespace korvel::infrastructure::web {
namespace {

TEST(PlaywrightScraperInBrowser, RendersThePageWithCookiesAndUserAgentVettingEveryRequest) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  test::HttpPeer peer;
  browser_site::serve(peer);
  PlaywrightScraper scraper(browser_site::local());
  const Value cookies =
      Value::array({{{"name", "session"}, {"value", "abc"}, {"url", peer.url("/")}}});
  logging::LogCapture capture;
  const Value page = async::run(scraper.scrape(peer.url("/page"), cookies));

  const std::string text = "Static\nCookie session=abc\nLate text";
  EXPECT_EQ(
      page,
      (Value{
          {"url", peer.url("/page")}, {"title", "Local page"}, {"text", text}, {"content", text}}));
  EXPECT_TRUE(capture.events().empty());
  const auto seen = peer.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/page");
  EXPECT_EQ(seen[0].header("User-Agent"), scraper.user_agent());
  EXPECT_EQ(seen[0].header("Cookie"), "session=abc");
  EXPECT_TRUE(browser_site::was_asked_for(peer, "/late"));
  EXPECT_FALSE(browser_site::was_asked_for(peer, "/secret"));
}

TEST(PlaywrightScraperInBrowser, FailedAttemptsAreLoggedAndGiveAnEmptyMap) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  test::HttpPeer peer;
  browser_site::serve(peer);
  browser_site::expect_failures_logged<PlaywrightScraper>(peer, browser_site::local(),
                                                          "PlaywrightScraper");
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// What Chromium keeps in the temporary folder (its singleton socket) lives in the profile, which
// goes with the browser however it ends: a browser killed with its program leaves nothing else.
TEST(PlaywrightScraperInBrowser, ChromiumKeepsItsTemporaryFilesInItsProfile) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  const OwnTemporaryFolder temporary;
  async::run([](const std::filesystem::path* folder) -> async::Task<void> {
    auto browser = co_await internal::ChromiumBrowser::launch({});
    co_await browser->new_page(co_await browser->new_context());
    const std::vector<std::string> names = names_in(*folder);
    EXPECT_EQ(names.size(), 1U);
    for (const std::string& name : names) EXPECT_TRUE(name.starts_with("korvel-chromium-")) << name;
    co_await browser->close();
  }(&temporary.path()));
  EXPECT_TRUE(names_in(temporary.path()).empty());
}

// The browser starts in its profile, so a program named relative to this process's working folder
// must still be the one found from here.
TEST(PlaywrightScraperInBrowser, ChromiumNamedRelativeToTheWorkingFolderStarts) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  const auto program = internal::find_program(
      {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"});
  ASSERT_TRUE(program);
  std::string folder = "korvel-test-bin-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::filesystem::create_symlink(*program, folder + "/chromium");
  async::run([](std::string executable) -> async::Task<void> {
    auto browser = co_await internal::ChromiumBrowser::launch({.executable = executable});
    co_await browser->close();
  }(folder + "/chromium"));
  std::filesystem::remove_all(folder);
}

TEST(PlaywrightScraperInBrowser, LoadsAPageByAHostNameHeldToItsVettedAddress) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  const auto name = browser_site::loopback_host_name();
  if (!name) GTEST_SKIP() << "this machine's name does not resolve to loopback";
  test::HttpPeer peer;
  peer.respond("/named", 200, "<title>Named</title><p>by name</p>",
               {{"Content-Type", "text/html"}});
  PlaywrightScraper scraper(browser_site::local());
  const std::string url = "http://" + *name + ":" + std::to_string(peer.port()) + "/named";
  const Value page = async::run(scraper.scrape(url));
  EXPECT_EQ(page["title"], "Named");
  EXPECT_EQ(page["text"], "by name");
}

TEST(PlaywrightScraperInBrowser, PageElementsOpenNoConnectionToAddressesTheGuardRefuses) {
  SKIP_WITHOUT_BROWSER("chromium", "chromium-browser", "google-chrome", "google-chrome-stable");
  browser_site::expect_no_connection_inward<PlaywrightScraper>({});
}

}  // namespace
}  // namespace korvel::infrastructure::web
