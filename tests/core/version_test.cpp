#include "korvel/core/version.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace korvel {
namespace {

TEST(Version, IsTheCompiledProjectVersion) {
  const std::string_view text = version();
  EXPECT_NE(text, "0.0.0+unknown");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text.front())));
  EXPECT_NE(text.find('.'), std::string_view::npos);
}

}  // namespace
}  // namespace korvel
