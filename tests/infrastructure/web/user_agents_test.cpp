#include "korvel/infrastructure/web/user_agents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace korvel::infrastructure::web {
namespace {

TEST(UserAgents, PickersDrawFromTheirOwnPool) {
  std::set<std::string> any;
  std::set<std::string> chrome;
  for (int i = 0; i < 2000; ++i) {
    any.insert(get_random_ua());
    chrome.insert(get_random_chrome_ua());
  }
  EXPECT_EQ(any, std::set<std::string>(ALL_UAS.begin(), ALL_UAS.end()));
  EXPECT_EQ(chrome, std::set<std::string>(CHROME_UAS.begin(), CHROME_UAS.end()));
  EXPECT_TRUE(std::equal(CHROME_UAS.begin(), CHROME_UAS.end(), ALL_UAS.begin()));
  EXPECT_TRUE(std::equal(FIREFOX_UAS.begin(), FIREFOX_UAS.end(), ALL_UAS.begin() + 5));
}

}  // namespace
}  // namespace korvel::infrastructure::web
