// Hiding the secrets of a URL in a text costs time linear in the text and the URL, however the
// copies of a secret overlap. A search for each copy from every shift hands memcmp the secret's
// length at each shift: text x secret bytes for a long secret repeated in a long text. The
// sanitizer's hook on memcmp counts the bytes the call compares, with no dependence on time.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/infrastructure/http/url.hpp"

namespace {

// Only the test's own thread counts: a loopback peer another test left running compares too.
thread_local bool counting = false;
thread_local std::size_t compared_bytes = 0;

}  // namespace

// Called by the address sanitizer after each memcmp or bcmp it intercepts.
extern "C" void __sanitizer_weak_hook_memcmp(void*, const void*, const void*, std::size_t size,
                                             int) {
  if (counting) compared_bytes += size;
}

namespace korvel::infrastructure::http {
namespace {

// The bytes that `run` hands to memcmp.
std::size_t compared_bytes_of(const std::function<void()>& run) {
  compared_bytes = 0;
  counting = true;
  run();
  counting = false;
  return compared_bytes;
}

struct WorkCase {
  std::string what;
  std::vector<std::string> urls;
  std::string expected;  // what the text of 'a's shows
};

TEST(UrlSecretsWork, LongSecretsRepeatedInALongTextCostTheTextsLength) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "counts comparisons through the address sanitizer's memcmp hook";
#endif
  const std::string text(20000, 'a');
  const std::string secret(2000, 'a');
  // The measure sees a search from every shift.
  ASSERT_GT(compared_bytes_of([&] {
              for (std::size_t at = text.find(secret); at != std::string::npos;
                   at = text.find(secret, at + 1)) {
              }
            }),
            text.size() * secret.size() / 2);
  const std::vector<WorkCase> cases = {
      {"a password", {"http://u:" + secret + "@h/"}, "***"},
      {"a query", {"http://h/?" + secret}, "***"},
      // Copies of the URL itself are searched for too: the text almost copies it everywhere.
      {"a URL whose user name the text repeats", {secret + ":p@h"}, text},
      {"the secrets of two URLs", {"http://u:" + secret + "@h/", "http://h/?" + secret}, "***"},
  };
  for (const WorkCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown;
    const std::size_t compared = compared_bytes_of([&] {
      if (c.urls.size() == 1) {
        shown = without_url_secrets(text, c.urls[0]);
      } else {
        shown = without_url_secrets(text, {c.urls[0], c.urls[1]});
      }
    });
    EXPECT_EQ(shown, c.expected);
    EXPECT_LE(compared, text.size() + secret.size());
  }
}

}  // namespace
}  // namespace korvel::infrastructure::http
