#include "korvel/infrastructure/web/internal/request_vetting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

TEST(RequestVetting, NamesTheRefusalOfEachRequestAsTheGuardWould) {
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/ok", std::nullopt},
      {"http://[::1]:1/ok", std::nullopt},
      {"ftp://127.0.0.1/", "Blocked scheme: ftp"},
      {"gopher://example.com/", "Blocked scheme: gopher"},
      {"http://10.0.0.1/", "Blocked private/reserved IP: 10.0.0.1"},
      {"http://0x0a.1/", "Blocked private/reserved IP: 10.0.0.1"},
      {"http://localhost./", "Blocked host: localhost"},
      {"http://[::1/", "invalid IPv6 address in http://[::1/"},
      {"http://127.0.0.1:99999/",
       "the port of http://127.0.0.1:99999/ is not a number from 0 to 65535"},
  };
  const UrlGuard guard(UrlGuard::Options{.allow_loopback = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(async::run(refusal_of(guard, c.url, {})), c.refusal);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
