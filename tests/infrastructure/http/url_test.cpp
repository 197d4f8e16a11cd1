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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(url_for_display(c.reference), c.expected);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::http
