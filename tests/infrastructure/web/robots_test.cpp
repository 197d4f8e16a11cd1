#include "korvel/infrastructure/web/robots.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "peers/http_peer.hpp"

namespace korvel::infrastructure::web {
namespace {

RobotsOptions loopback() {
  return {.guard = std::make_shared<const UrlGuard>(UrlGuard::Options{.allow_loopback = true})};
}

bool allowed(const std::string& url, const std::string& agent, RobotsOptions options = loopback()) {
  return async::run(is_allowed(url, agent, std::move(options)));
}

TEST(IsAllowed, ReadsDisallowRulesOfTheMatchingGroups) {
  struct Case {
    const char* robots;
    const char* path;
    const char* agent;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"User-agent: *\nDisallow: /private\n", "/private/x", "anyone", false},
      {"User-agent: *\nDisallow: /private\n", "/public", "anyone", true},
      {"User-agent: MyBot\nDisallow: /p\n", "/p", "MyBot", false},
      {"User-agent: MyBot\nDisallow: /p\n", "/p", "mybot", true},
      {"User-agent: MyBot\nDisallow: /p\n", "/p", "MyBot/1.0", true},
      {"User-agent: MyBot\nDisallow: /p\n", "/p", "*", true},
      {"User-agent: *\nDisallow: /a\nUser-agent: MyBot\nDisallow: /b\n", "/a", "MyBot", false},
      {"User-agent: *\nUser-agent: other\nDisallow: /a\n", "/a", "me", true},
      {"Disallow: /early\nUser-agent: x\n", "/early", "me", false},
      {"User-agent: *\nDisallow: /\n", "/anything", "me", false},
      {"User-agent: *\nDisallow: /\n", "", "me", true},
      {"User-agent: *\nDisallow:\n", "/x", "me", true},
      {"User-agent: *\nDisallow: /x\nAllow: /x\n", "/x", "me", false},
      {"User-agent: *\nDisallow: /private # note\n", "/private", "me", true},
      {"User-agent: * # note\nDisallow: /a\n", "/a", "me", true},
      {"User-agent: *\nDisallow: /*.gif$\n", "/a.gif", "me", true},
      {"User-agent: *\nDisallow: /search\n", "/search?q=1", "me", false},
      {"User-agent: *\nDisallow: /search\n", "/?q=/search", "me", true},
      {"USER-AGENT: *\r\nDISALLOW: /crlf\r\n", "/crlf", "me", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.robots) + " | " + c.path + " | " + c.agent);
    test::HttpPeer peer;
    peer.respond("/robots.txt", 200, c.robots, {{"Content-Type", "text/plain"}});
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + c.path;
    EXPECT_EQ(allowed(url, c.agent), c.allowed);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].path, "/robots.txt");
  }
}

TEST(IsAllowed, AllowsWhenTheFileCannotBeHad) {
  test::HttpPeer peer;
  for (int status : {404, 403, 500, 302}) {
    SCOPED_TRACE(status);
    test::HttpPeer site;
    site.respond("/robots.txt", status, "User-agent: *\nDisallow: /\n", {{"Location", "/r"}});
    site.respond("/r", 200, "User-agent: *\nDisallow: /\n");
    EXPECT_TRUE(allowed(site.url("/x"), "me"));
    EXPECT_EQ(site.requests().size(), 1u);
  }
  peer.respond("/robots.txt", 200, "User-agent: *\nDisallow: /\n");

  // Refused by the strict guard at connect time: nothing is sent.
  const std::size_t before = peer.requests().size();
  EXPECT_TRUE(allowed(peer.url("/x"), "me", {}));
  EXPECT_EQ(peer.requests().size(), before);

  int closed_port = 0;
  {
    test::HttpPeer gone;
    closed_port = gone.port();
  }
  EXPECT_TRUE(allowed("http://127.0.0.1:" + std::to_string(closed_port) + "/x", "me"));
}

TEST(IsAllowed, ReadsOnlyTheFirstPartOfAHugeFile) {
  const std::string padding(600 * 1024, '#');
  test::HttpPeer rules_last;
  rules_last.respond("/robots.txt", 200, padding + "\nUser-agent: *\nDisallow: /\n");
  EXPECT_TRUE(allowed(rules_last.url("/x"), "me"));
  test::HttpPeer rules_first;
  rules_first.respond("/robots.txt", 200, "User-agent: *\nDisallow: /\n" + padding);
  EXPECT_FALSE(allowed(rules_first.url("/x"), "me"));
}

}  // namespace
}  // namespace korvel::infrastructure::web
