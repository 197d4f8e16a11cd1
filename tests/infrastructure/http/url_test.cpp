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
      {"admin:S3CR3T@127.0.0.1:1", "127.0.0.1:1"},
      {"admin:S3CR3T@127.0.0.1:1/collections?wait=true", "127.0.0.1:1/collections"},
      // The authority ends at the first '/', '?' or '#': an '@' past it is the path's, the
      // query's or the fragment's own, and the host shown is the one connected to.
      {"https://example.com?email=bob@example.org", "https://example.com"},
      {"https://example.com:8443?to=a@b", "https://example.com:8443"},
      {"http://host?to=a@b", "http://host"},
      {"http://u:pw@h/a@b", "http://h/a@b"},
      {"http://host/users/@bob?q=1", "http://host/users/@bob"},
      {"http://host/p?to=a@b#c@d", "http://host/p"},
      {"http://host:8080/p?to=a@b", "http://host:8080/p"},
      {"http://h#@x", "http://h"},
      // A password holding '/' leaves a valid host and port ("u:12") and its rest in the path:
      // a path whose '@' has a ':' before it, from the host on, may hold a password and is
      // left out.
      {"http://u:12/S3CR3T@h/x", "http://u:12"},
      {"http://u:/S3CR3T@h/", "http://u:"},
      {"http://a/b:S3CR3T@h/x", "http://a"},
      {"http://h/p:x@y", "http://h"},
      {"http://host:8080/users/@bob", "http://host:8080"},
      {"http://://S3CR3T@h/", "http://:"},
      {"unix:///:S3CR3T@/run/redis.sock", "unix://"},
      // An authority that is no host[:port], with an '@' after it, may begin a password holding
      // '/', '?' or '#': it is hidden, and all that follows it.
      {"http://u:S3CR3T?x@h/", "http://"},
      {"http://u:p/S3CR3T@127.0.0.1:1/x", "http://"},
      {"redis://:S3CR3T?x@h:6379/0", "redis://"},
      {"http://u:S3CR3T#x@h?q#f", "http://"},
      {"admin:S3CR3T?x@127.0.0.1:1", ""},
      // Without an '@' after it, it holds no user information and stays.
      {"http://h:port/x", "http://h:port/x"},
      {"about:blank", "about:blank"},
      {"http://[::1]:8080/x?y=a@b", "http://[::1]:8080/x"},
      // A list of hosts, as database URLs name replicas, shows each host checked as one is.
      {"postgresql://h1:5432,h2:5433/db?user=admin@srv&sslmode=require",
       "postgresql://h1:5432,h2:5433/db"},
      {"postgresql://u:SECRETP@h1:5432,h2:5433/db?user=admin@srv",
       "postgresql://h1:5432,h2:5433/db"},
      {"mongodb://u:SECRETP@h1:27017,h2:27017/db?appName=ops@corp",
       "mongodb://h1:27017,h2:27017/db"},
      {"postgresql://[::1]:5432,h2/db?user=a@b", "postgresql://[::1]:5432,h2/db"},
      // A port that is no number may begin a password.
      {"postgresql://h1:5432,u:S3CR3T/x@h/db", "postgresql://"},
      // Before a '?' or '#', a database client reads on to the '@': "12,S3CR3T" is a password.
      {"postgresql://u:12,S3CR3T?x@h/db", "postgresql://"},
      {"mongodb://h1:27017,h2:27017?appName=ops@corp", "mongodb://"},
      // With a password that may run into the path, a list may hold its first part.
      {"postgresql://h1:5432,u:12/S3CR3T@h/db", "postgresql://"},
      {"postgresql://u:1,S3CR3T/x@h/db", "postgresql://"},
      // Text that is no URL is shown without its user information all the same.
      {"1x://:pw#@", "1x://"},
      {"1x://u:pw@h/p", "1x://h/p"},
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
  EXPECT_EQ(without_url_secrets("no secrets", "http://u@h/"), "no secrets");
  // Read as the display form reads the URL: an '@' in the query ends no user information.
  EXPECT_EQ(without_url_secrets("GET https://u:SECRET@api.example.com/?email=a@b.c for u:SECRET",
                                "https://u:SECRET@api.example.com?email=a@b.c"),
            "GET https://u:***@api.example.com/?*** for u:***");
  EXPECT_EQ(without_url_secrets("GET https://api.example.com/?key=SECRET&email=a@b.c",
                                "https://api.example.com?key=SECRET&email=a@b.c"),
            "GET https://api.example.com/?***");
  // An authority hidden from the display form is hidden whole, with its password; a password
  // running into the path is hidden up to its '@'.
  EXPECT_EQ(
      without_url_secrets("tried u:S3CR3T, S3CR3T and x@h/?q=tok", "http://u:S3CR3T?x@h/?q=tok"),
      "tried ***, *** and ***");
  EXPECT_EQ(without_url_secrets("GET http://u:12/S3CR3T@h/x: 12/S3CR3T", "http://u:12/S3CR3T@h/x"),
            "GET http://u:12: ***");
}

struct TextCase {
  std::string url;
  std::string text;
  std::string expected;
};

TEST(Url, SecretsAreHiddenThoughOneOccursInsideAnother) {
  // The text as the transfer writes the URL, with a '/' before the '?': only the secrets match.
  const std::vector<TextCase> cases = {
      // The password also occurs in the query, as the user name or as a value.
      {"https://admin:admin@router.example?user=admin&sid=SECRETQ",
       "Failed https://admin:admin@router.example/?user=admin&sid=SECRETQ",
       "Failed https://***:***@router.example/?***"},
      {"https://bot:1@hooks.example?v=1&token=SECRETQ",
       "Failed https://bot:1@hooks.example/?v=1&token=SECRETQ",
       "Failed https://bot:***@hooks.example/?***"},
      // The possible password running into the path ("8080/") also occurs in the query.
      {"http://localhost:8080/@me?back=http://localhost:8080/cb&client_secret=SECRETQ",
       "Failed http://localhost:8080/@me/?back=http://localhost:8080/cb&client_secret=SECRETQ",
       "Failed http://localhost:***@me/?***"},
      // A copy of the query that begins inside a copy of the password.
      {"https://u:xu@h?user=SECRETQ", "tried xuser=SECRETQ", "tried ***"},
      // The URL as given, twice, and beside the form the transfer writes.
      {"https://admin:admin@router.example?user=admin&sid=SECRETQ",
       "GET https://admin:admin@router.example?user=admin&sid=SECRETQ, then "
       "https://admin:admin@router.example?user=admin&sid=SECRETQ",
       "GET https://router.example, then https://router.example"},
      {"https://bot:1@hooks.example?v=1&token=SECRETQ",
       "https://bot:1@hooks.example?v=1&token=SECRETQ or "
       "https://bot:1@hooks.example/?v=1&token=SECRETQ",
       "https://hooks.example or https://bot:***@hooks.example/?***"},
      // A list of hosts stays, its password and query do not.
      {"postgresql://u:SECRETP@h1:5432,h2:5433/db?user=admin@srv",
       "connect postgresql://u:SECRETP@h1:5432,h2:5433/db?user=admin@srv failed for SECRETP",
       "connect postgresql://h1:5432,h2:5433/db failed for ***"},
      // Percent-encoded secrets are hidden as written; empty ones hide nothing.
      {"https://u:p%40ss@h?k=a%20b&t=SECRETQ", "GET https://u:p%40ss@h/?k=a%20b&t=SECRETQ",
       "GET https://u:***@h/?***"},
      {"http://u:@h/?", "GET http://u:@h/? as u:", "GET http://h/ as u:"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.url + " in " + c.text);
    EXPECT_EQ(without_url_secrets(c.text, c.url), c.expected);
  }
}

TEST(Url, SecretsOfSeveralUrlsAreHiddenAtOnce) {
  // A request's secret inside its proxy's password or authority: hidden one URL after the
  // other, the first would break the second's copies and leave most of its password in view.
  const std::string request = "https://bot:1@hooks.example/x";
  const std::string proxy = "bogus://p:hunter12@127.0.0.1:1";
  EXPECT_EQ(without_url_secrets("Unsupported proxy scheme for '" + proxy + "', p:hunter12",
                                {request, proxy}),
            "Unsupported proxy scheme for 'bogus://127.0.0.1:1', p:***");
  EXPECT_EQ(without_url_secrets("GET " + request + " via " + proxy, {request, "", proxy}),
            "GET https://hooks.example/x via bogus://127.0.0.1:1");
  // Where copies of both begin, the longer shows as its display form.
  EXPECT_EQ(
      without_url_secrets("GET http://u:pw@h/x?q=k", {"http://u:pw@h", "http://u:pw@h/x?q=k"}),
      "GET http://h/x");
}

}  // namespace
}  // namespace korvel::infrastructure::http
