#include "korvel/infrastructure/http/headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::infrastructure::http {
namespace {

TEST(Headers, LooksUpNamesWithoutRegardToCaseInReceivedOrder) {
  Headers headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(headers.get("CONTENT-type"), "text/plain");
  EXPECT_EQ(headers.get("set-COOKIE"), "a=1");
  EXPECT_EQ(headers.get_all("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(headers.get("Content-Length"), std::nullopt);
  EXPECT_TRUE(headers.contains("content-type"));
  EXPECT_FALSE(headers.contains("content-typ"));
}

TEST(Headers, SetReplacesInTheFirstPlaceAndEraseDropsEveryField) {
  Headers headers{{"A", "1"}, {"B", "2"}, {"a", "3"}};
  headers.set("a", "4");
  EXPECT_EQ(headers, (Headers{{"A", "4"}, {"B", "2"}}));
  headers.set("C", "5");
  headers.add("c", "6");
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers.erase("C"), 2u);
  EXPECT_EQ(headers, (Headers{{"a", "4"}, {"b", "2"}}));
  EXPECT_NE(headers, (Headers{{"b", "2"}, {"a", "4"}}));
}

}  // namespace
}  // namespace korvel::infrastructure::http
