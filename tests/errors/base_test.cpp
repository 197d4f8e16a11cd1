#include "korvel/errors/base.hpp"

#include <gtest/gtest.h>

namespace korvel::errors {
namespace {

TEST(KorvelError, MessageAloneGivesDefaultCodeAndEmptyDetails) {
  KorvelError error("boom");
  EXPECT_STREQ(error.what(), "boom");
  EXPECT_EQ(error.code(), "UNKNOWN_ERROR");
  EXPECT_TRUE(error.details().is_object());
  EXPECT_TRUE(error.details().empty());
  EXPECT_EQ(error.class_name(), "KorvelError");
}

TEST(KorvelError, KeepsExplicitEmptyCodeAndGivenDetails) {
  KorvelError error("m", "", {{"service", "db"}});
  EXPECT_EQ(error.code(), "");
  EXPECT_EQ(error.details()["service"], "db");
  EXPECT_STREQ(error.what(), "m");
}

TEST(KorvelError, DetailsThatAreNotAMapAreKeptUnderDetails) {
  const struct {
    korvel::Value given, kept;
  } cases[] = {
      {nullptr, korvel::Value::object()},
      {korvel::Value::object(), korvel::Value::object()},
      {"text", {{"details", "text"}}},
      {korvel::Value::array({1, 2}), {{"details", {1, 2}}}},
      {0, {{"details", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    EXPECT_EQ(KorvelError("m", "C", c.given).details(), c.kept);
  }
}

TEST(KorvelError, IsAnOrdinaryError) {
  try {
    throw KorvelError("x", "CODE");
  } catch (const std::exception& e) {
    EXPECT_EQ(host::class_name_of(e), "KorvelError");
  }
}

}  // namespace
}  // namespace korvel::errors
