#include "korvel/host/enum.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <unordered_set>

#include "korvel/host/open_enum.hpp"

namespace korvel::host {
namespace enum_test {

enum class Role { SYSTEM, USER, TOOL_CALL };
BOOST_DESCRIBE_ENUM(Role, SYSTEM, USER, TOOL_CALL)
KORVEL_ENUM_TEXT(Role, {Role::TOOL_CALL, "tool-call"})

enum class Priority { CRITICAL = 0, HIGH = 10, LOW = 90 };
BOOST_DESCRIBE_ENUM(Priority, CRITICAL, HIGH, LOW)
KORVEL_INTEGER_ENUM(Priority)

class Strategy : public OpenEnum<Strategy> {
 public:
  using OpenEnum::OpenEnum;
  static const Strategy HYBRID;
  static const Strategy SEMANTIC;
};
inline const Strategy Strategy::HYBRID{"hybrid"};
inline const Strategy Strategy::SEMANTIC{"semantic"};

using korvel::host::operators::operator<<;

TEST(Enum, TextValuesDefaultToLowerCaseNamesUnlessGiven) {
  EXPECT_EQ(to_string(Role::SYSTEM), "system");
  EXPECT_EQ(to_string(Role::TOOL_CALL), "tool-call");
  EXPECT_EQ(enum_name(Role::TOOL_CALL), "TOOL_CALL");
  EXPECT_EQ(parse<Role>("tool-call"), Role::TOOL_CALL);
  EXPECT_EQ(try_parse<Role>("tool_call"), std::nullopt);
  EXPECT_EQ(std::vector<Role>(members<Role>().begin(), members<Role>().end()),
            (std::vector<Role>{Role::SYSTEM, Role::USER, Role::TOOL_CALL}));
  EXPECT_EQ(enum_repr(Role::USER), "<Role.USER: 'user'>");
  EXPECT_EQ(fmt::format("{}", Role::USER), "user");
  std::ostringstream out;
  out << Role::TOOL_CALL;
  EXPECT_EQ(out.str(), "tool-call");
}

TEST(Enum, UnknownTextOrNumberIsValueErrorNamingIt) {
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {[] { parse<Role>("x"); }, "'x' is not a valid Role"},
      {[] { parse<Role>("USER"); }, "'USER' is not a valid Role"},
      {[] { parse<Role>("it's"); }, "\"it's\" is not a valid Role"},
      {[] { from_integer<Priority>(11); }, "11 is not a valid Priority"},
      {[] { to_string(static_cast<Role>(7)); }, "7 is not a valid Role"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Enum, IntegerEnumerationsUseTheirNumbers) {
  EXPECT_EQ(to_string(Priority::HIGH), "10");
  EXPECT_EQ(enum_repr(Priority::LOW), "<Priority.LOW: 90>");
  EXPECT_EQ(from_integer<Priority>(0), Priority::CRITICAL);
}

TEST(OpenEnum, ComparesAndHashesAsItsText) {
  Strategy outside{"my-plugin"};
  EXPECT_EQ(Strategy("hybrid"), Strategy::HYBRID);
  EXPECT_NE(outside, Strategy::HYBRID);
  EXPECT_TRUE(outside == "my-plugin");
  EXPECT_LT(Strategy::HYBRID, Strategy::SEMANTIC);
  std::unordered_set<Strategy> set{Strategy::HYBRID, Strategy("hybrid"), outside};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(fmt::format("{}", outside), "my-plugin");
}

}  // namespace enum_test
}  // namespace korvel::host
