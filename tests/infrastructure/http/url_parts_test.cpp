#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::http {
namespace {

TEST(UrlParts, SplitsAnAddressIntoSixParts) {
  struct Case {
    std::string url;
    UrlParts parts;
    std::optional<std::string> hostname;
    std::optional<int> port;
  };
  const std::vector<Case> cases = {
      {"HTTP://User:Pw@Example.COM:8080/a/b;p?q=1#frag",
       {"http", "User:Pw@Example.COM:8080", "/a/b", "p", "q=1", "frag"},
       "example.com",
       8080},
      {"https://[2001:DB8::1]:443/x", {"https", "[2001:DB8::1]:443", "/x"}, "2001:db8::1", 443},
      {"http://[fe80::1%25Eth0]/", {"http", "[fe80::1%25Eth0]", "/"}, "fe80::1%25Eth0", {}},
      {"http://host./", {"http", "host.", "/"}, "host.", {}},
      {"http://a@b@host", {"http", "a@b@host"}, "host", {}},
      {"/just/a/path", {"", "", "/just/a/path"}, {}, {}},
      {"example.com/path", {"", "", "example.com/path"}, {}, {}},
      {"http:///nohost", {"http", "", "/nohost"}, {}, {}},
      {"http://host/a;b/c;d", {"http", "host", "/a;b/c", "d"}, "host", {}},
      {"http://host?q#f", {"http", "host", "", "", "q", "f"}, "host", {}},
      {"1http://x", {"", "", "1http://x"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlParts parts = parse_url(c.url);
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(parts.hostname(), c.hostname);
    EXPECT_EQ(parts.port(), c.port);
  }
}

TEST(UrlParts, RefusesUnbalancedBracketsAndBadPorts) {
  for (const char* url : {"http://[::1/", "http://::1]/"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(parse_url(url), ValueError);
  }
  for (const char* url :
       {"http://h:65536/", "http://h:-1/", "http://h:8x/", "http://h:99999999999/"}) {
    SCOPED_TRACE(url);
    const UrlParts parts = parse_url(url);
    EXPECT_THROW((void)parts.port(), ValueError);
  }
  EXPECT_EQ(parse_url("http://h:/").port(), std::nullopt);
}

TEST(UrlParts, RebuildsWithANewNetworkLocation) {
  UrlParts parts = parse_url("http://old:1/a;p?q#f");
  parts.netloc = "user:pw@new:2";
  EXPECT_EQ(unparse_url(parts), "http://user:pw@new:2/a;p?q#f");
  for (const char* url : {"https://h/x", "http://h", "/p?q", "mailto:a@b"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(unparse_url(parse_url(url)), url);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::http
