#include "korvel/infrastructure/http/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::infrastructure::http {
namespace {

struct Case {
  std::string reference;
  std::string expected;
};

TEST(Url, ResolvesReferencesAgainstAHierarchicalBase) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<Case> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      // Beyond the root, odd dot segments, and a scheme that only looks relative.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolve_url(base, c.reference), c.expected);
  }
}

TEST(Url, ResolvesAgainstABaseWithoutPathAndRefusesARelativeBase) {
  EXPECT_EQ(resolve_url("https://api.example", "v1/models"), "https://api.example/v1/models");
  EXPECT_EQ(resolve_url("https://api.example:8443/a/b", "//cdn.example/x?y"),
            "https://cdn.example/x?y");
  EXPECT_THROW(resolve_url("/relative/base", "g"), ValueError);
}

TEST(Url, SplitsAndJoinsWithoutLosingEmptyParts) {
  const UrlReference parts = split_url("https://u:p@h:1/p/q?x=1#f");
  EXPECT_EQ(parts, (UrlReference{.scheme = "https",
                                 .authority = "u:p@h:1",
                                 .path = "/p/q",
                                 .query = "x=1",
                                 .fragment = "f"}));
  for (const std::string reference : {"http://h?", "http://h#", "//h", "a/b:c", "mailto:x@y", ""}) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(join_url(split_url(reference)), reference);
  }
  EXPECT_FALSE(split_url("./a:b").scheme.has_value());
  EXPECT_FALSE(split_url("1a:b").scheme.has_value());
}

TEST(Url, DisplayFormDropsCredentialsQueryAndFragment) {
  const std::vector<Case> cases = {
      {"https://user:secret@host:8443/v1/x?key=k#frag", "https://host:8443/v1/x"},
      {"http://token@host/", "http://host/"},
      {"http://a@b@host/p", "http://host/p"},
      {"http://host/p", "http://host/p"},
      // User information the authority split misses: a '/' in the password, no "//" at all.
      {"http://u:p/S3CR3T@127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"admin:S3CR3T@127.0.0.1:1", "127.0.0.1:1"},
      {"admin:S3CR3T@127.0.0.1:1/collections?wait=true", "127.0.0.1:1/collections"},
      // A password may hold '/' and begin with digits: the user information runs to the last
      // '@' before the query, wherever the first '/' is.
      {"http://u:12/S3CR3T@h/x", "http://h/x"},
      {"http://u:/S3CR3T@h/", "http://h/"},
      {"http://a/b:S3CR3T@h/x", "http://h/x"},
      {"http://://S3CR3T@h/", "http://h/"},
      // A port before an '@' in the path reads the same as such a password, and is hidden too;
      // with no ':' before it, the '@' is the path's own.
      {"http://host:8080/users/@bob", "http://bob"},
      {"http://host/users/@bob?q=1", "http://host/users/@bob"},
      // Before any '/', a '?' or '#' may be a password's own: the user information still runs
      // to the last '@'.
      {"http://u:S3CR3T?x@h/", "http://h/"},
      {"redis://:S3CR3T?x@h:6379/0", "redis://h:6379/0"},
      {"http://u:S3CR3T#x@h?q#f", "http://h"},
      {"http://host?to=a@b", "http://b"},
      // Past a '/', they begin the query and the fragment, whose '@' is their own.
      {"http://host/p?to=a@b#c@d", "http://host/p"},
      {"http://host:8080/p?to=a@b", "http://host:8080/p"},
      // Text that is no URL is shown without its user information all the same.
      {"1x://:pw#@", "1x://"},
      {"1x://u:pw@h/p", "1x://h/p"},
      {"unix:///:S3CR3T@/run/redis.sock", "unix:///run/redis.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(url_for_display(c.reference), c.expected);
  }
}

TEST(Url, SecretsOfAUrlAreHiddenInAnotherLibrarysText) {
  const std::string proxy = "bogus://u:S3CR3T@127.0.0.1:1";
  EXPECT_EQ(without_url_secrets("Unsupported proxy scheme for '" + proxy + "'", proxy),
            "Unsupported proxy scheme for 'bogus://127.0.0.1:1'");
  EXPECT_EQ(without_url_secrets("tried u:S3CR3T and q=tok then", "http://u:S3CR3T@h/?q=tok"),
            "tried u:*** and *** then");
  EXPECT_EQ(without_url_secrets("tried u:S3CR3T?x and q=tok", "http://u:S3CR3T?x@h/?q=tok"),
            "tried u:*** and ***");
  EXPECT_EQ(without_url_secrets("no secrets", "http://u@h/"), "no secrets");
}

}  // namespace
}  // namespace korvel::infrastructure::http
