#include "korvel/tools/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::tools {
namespace {

TEST(HasPermission, WildcardRules) {
  struct Case {
    std::string required;
    std::vector<std::string> granted;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"tool:calc:run", {"tool:calc:run"}, true},
      {"tool:calc:run", {"*"}, true},
      {"tool:calc:run", {"tool:*"}, true},
      {"tool:execute", {"tool:*"}, true},
      {"tool:calc:run", {"tool:calc:*"}, true},
      {"tool:calc:run:fast", {"tool:calc:*"}, true},
      {"tool:calc:", {"tool:calc:*"}, true},
      {"tool:calc", {"tool:calc:*"}, false},
      // A tool grant opens no other area's permissions.
      {"memory:read", {"tool:*"}, false},
      {"memory:calc:read", {"tool:calc:*"}, false},
      {"memory:read", {"*"}, true},
      {"memory:read", {"memory:*"}, false},
      {"tool:execute", {"tool:admin"}, false},
      {"Tool:calc:run", {"tool:calc:run"}, false},
      {"*", {"tool:calc:*"}, false},
      {"*", {"tool:*"}, false},
      {"tool:calc:run", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required);
    EXPECT_EQ(has_permission(c.required, c.granted), c.expected);
  }
}

TEST(NormalizePermissions, ReadsLooseInput) {
  EXPECT_EQ(normalize_permissions(nullptr), std::vector<std::string>{});
  EXPECT_EQ(normalize_permissions("a, b"), std::vector<std::string>{"a, b"});
  EXPECT_EQ(normalize_permissions(Value::array({1, "x", "x"})),
            (std::vector<std::string>{"1", "x", "x"}));
  EXPECT_EQ(normalize_permissions(Value{{"k", 1}, {"j", 2}}), (std::vector<std::string>{"k", "j"}));
  EXPECT_THROW(normalize_permissions(3), TypeError);
  EXPECT_THROW(normalize_permissions(true), TypeError);
}

TEST(PermissionChecker, ReportsMissingInOrderWithRepeats) {
  EXPECT_EQ(missing_permissions({"b", "a", "b"}, {}), (std::vector<std::string>{"b", "a", "b"}));
  PermissionChecker checker;
  ToolDescriptor open{.name = "t"};
  EXPECT_EQ(checker.check(open, {}), PermissionResult{.granted = true});
  ToolDescriptor guarded{.name = "t", .required_permissions = {"tool:t:run", "tool:admin"}};
  EXPECT_EQ(checker.check(guarded, {"tool:execute"}),
            (PermissionResult{.granted = false,
                              .missing = {"tool:t:run", "tool:admin"},
                              .reason = "Missing permissions: tool:t:run, tool:admin"}));
  EXPECT_TRUE(checker.check(guarded, {"tool:*"}).granted);
}

}  // namespace
}  // namespace korvel::tools
