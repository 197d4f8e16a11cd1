#include "korvel/plugins/dependency.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::plugins {
namespace {

std::string value_error_of(std::string_view version, std::string_view constraint) {
  try {
    check_version_constraint(version, constraint);
  } catch (const host::ValueError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ParseSemver, ReadsTwoOrThreeIntegerParts) {
  struct Row {
    std::string text;
    SemVer expected;
  };
  for (const Row& row : std::vector<Row>{{"1.2.3", {1, 2, 3}},
                                         {"1.2", {1, 2, 0}},
                                         {"01.002.3", {1, 2, 3}},
                                         {" 1 . -1 .+2", {1, -1, 2}},
                                         {"1_0.0.0", {10, 0, 0}}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_semver(row.text), row.expected);
  }
}

TEST(ParseSemver, RefusesOtherTextsWithAValueError) {
  struct Row {
    std::string text;
    std::string message;
  };
  for (const Row& row : std::vector<Row>{
           {"1", "Invalid semver: 1"},
           {"1.2.3.4", "Invalid semver: 1.2.3.4"},
           {"", "Invalid semver: "},
           {"1.2.3-beta", "invalid literal for int() with base 10: '3-beta'"},
           {"v1.2.3", "invalid literal for int() with base 10: 'v1'"},
           {"1..3", "invalid literal for int() with base 10: ''"},
       }) {
    SCOPED_TRACE(row.text);
    try {
      parse_semver(row.text);
      ADD_FAILURE() << "no error";
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
  // Beyond 64 bits is refused, not wrapped.
  EXPECT_THROW(parse_semver("99999999999999999999.0.0"), host::ValueError);
}

TEST(CheckVersionConstraint, DecidesTheConstraintLanguage) {
  struct Row {
    std::string version;
    std::string constraint;
    bool expected;
  };
  for (const Row& row : std::vector<Row>{
           {"1.4.2", "*", true},
           {"1.4.2", "", true},
           {"a word", "*", true},
           {"a word", "", true},
           {"1.4.2", "~1.4", true},
           {"1.4.2", "~1.4.9", true},
           {"1.4.2", "~1.3", false},
           {"1.4.2", "~1", false},
           {"1.0.7", "~1", true},
           {"1.2.5", "~1.2.x", true},
           {"1.4.2", "^1.9.9", true},
           {"1.4.2", "^2", false},
           {"0.9.9", "^0.2.3", true},
           {"0.0.0", "^0.2.3", true},
           {"1.0.0", "^0.2.3", false},
           {"1.4.2", ">=1.4", true},
           {"1.4.2", ">= 1.4.2", true},
           {"1.4.2", "==1.4.2", true},
           {"1.4.2", ">1.4.2", false},
           {"1.4.1", "<1.4.2", true},
           {"1.4.2", "<=1.4.2", true},
           {"1.4.2", ">=1.0.0, <2.0.0", true},
           {"2.0.0", ">=1.0.0, <2.0.0", false},
           {"1.4.2", "<1.0.0,>=bad", false},
           {"1.4.2", ">=1.0.0,", true},
           {"1.4.2", ">=0.0.0, ^1", true},
           {"1.4.2", " ^1", false},
           {"1.4.2", "1.4.2", true},
           {"1.4.2", "1.4.02", false},
           {"1.4.2", "=1.4.2", false},
           {"1.4.2", "!=1.0.0", false},
           {"1.2", "==1.2.0", true},
           {"1.2.0", "1.2", false},
           {"1.4.2", ">=\n1.4.2", true},
           {"1.4.2", ">=1.4.2\n", true},
           {"1.4.2", ">=1.4\n.2", false},  // "." stops at a line break: no operator form
           {"1.9223372036854775807.0", "~1.9223372036854775807", true},
           {"9223372036854775807.0.0", "^9223372036854775807", true},
       }) {
    SCOPED_TRACE(row.version + " against " + row.constraint);
    EXPECT_EQ(check_version_constraint(row.version, row.constraint), row.expected);
  }
}

TEST(CheckVersionConstraint, PassesOnReadingErrors) {
  struct Row {
    std::string version;
    std::string constraint;
    std::string message;
  };
  for (const Row& row : std::vector<Row>{
           {"word", ">=1.0.0", "Invalid semver: word"},
           {" ^1", " ^1", "Invalid semver:  ^1"},  // the version is read before the text test
           {"1.0.0", ">=", "Invalid semver: ="},
           {"1.0.0", ">= ", "Invalid semver:  "},
           {"1.0.0", ">=1.0.0 <2.0.0", "Invalid semver: 1.0.0 <2.0.0"},
           {"1.0.0", "~1.x", "invalid literal for int() with base 10: 'x'"},
           {"1.0.0", "^x", "invalid literal for int() with base 10: 'x'"},
           {"1.0.0", "^", "invalid literal for int() with base 10: ''"},
           {"1.0.0", ">=0.0.0, ^x", "invalid literal for int() with base 10: 'x'"},
       }) {
    SCOPED_TRACE(row.version + " against " + row.constraint);
    EXPECT_EQ(value_error_of(row.version, row.constraint), row.message);
  }
}

}  // namespace
}  // namespace korvel::plugins
