#include "korvel/tools/contracts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "korvel/host/errors.hpp"

namespace korvel::tools {
namespace {

TEST(ToolContracts, DefaultsAreFreshAndAsDocumented) {
  ToolDescriptor a{.name = "a"};
  ToolDescriptor b{.name = "b"};
  a.tags.push_back("x");
  EXPECT_TRUE(b.tags.empty());
  EXPECT_LE(a.created_at, a.updated_at);
  EXPECT_TRUE(a.created_at.is_aware());

  ToolRuntimeResult r{.call_id = "c", .tool_name = "t", .success = true};
  EXPECT_TRUE(r.output.is_null());
  EXPECT_EQ(r.output_type, "unknown");
  EXPECT_FALSE(r.error_code || r.error_message || r.error_details);
  EXPECT_EQ(r.retries, 0);
  EXPECT_FALSE(r.permission_checked || r.validation_performed || r.cache_hit);

  ValidationResult v{.valid = false};
  EXPECT_FALSE(v.error || v.error_code);
  EXPECT_TRUE(v.coerced_values.empty());
}

TEST(ToolContracts, CategoryTextsAndPermissions) {
  EXPECT_EQ(to_string(ToolCategory::FILE_SYSTEM), "file_system");
  EXPECT_EQ(parse<ToolCategory>("file_system"), ToolCategory::FILE_SYSTEM);
  EXPECT_THROW(parse<ToolCategory>("FILE_SYSTEM"), ValueError);
  EXPECT_EQ(ToolPermission::ALL, "tool:*");
  EXPECT_EQ(ToolPermission::for_tool("calc"), "tool:calc:read");
  EXPECT_EQ(ToolPermission::for_tool("", "run"), "tool::run");
}

TEST(ToolContracts, EqualCapabilitiesHashAlike) {
  ToolCapability a{.cost_per_invocation = 0.5};
  ToolCapability b{.cost_per_invocation = 0.5};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ToolCapability>{}(a), std::hash<ToolCapability>{}(b));
  EXPECT_NE(a, ToolCapability{});
}

}  // namespace
}  // namespace korvel::tools
