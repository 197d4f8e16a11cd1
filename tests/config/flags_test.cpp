#include "korvel/config/flags.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"

namespace korvel::config {
namespace {

TEST(Flags, OnlyTheSixFlagWordsBoolsAndOneOrZeroAreFlags) {
  struct Case {
    Value value;
    std::optional<bool> flag;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {true, true},  {false, false}, {1, true},     {0, false},   {"YES", true},
      {"no", false}, {"True", true}, {"0", false},  {"ture", {}}, {"on", {}},
      {2, {}},       {1.0, {}},      {nullptr, {}}, {" yes", {}}, {Value::object(), {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.flag) {
      EXPECT_EQ(read_flag(c.value, "pii"), *c.flag);
    } else {
      try {
        read_flag(c.value, "pii");
        FAIL() << "accepted";
      } catch (const host::ValueError& e) {
        // The option is named; the value (which may be a misplaced secret) is not.
        EXPECT_STREQ(e.what(), "pii must be a flag: true/false, 1/0 or yes/no (any letter case)");
      }
    }
  }
}

}  // namespace
}  // namespace korvel::config
