// Checks a table of coded errors: class name, code, message and details (compared in their JSON
// text, so key order and the integer/float kind of numbers count).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/errors/base.hpp"

namespace korvel::errors::testing {

struct CodedCase {
  std::shared_ptr<const KorvelError> error;
  std::string class_name;
  std::string code;
  std::string message;
  korvel::Value details = korvel::Value::object();
};

inline void expect_coded(const std::vector<CodedCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name + ": " + c.message);
    EXPECT_EQ(c.error->class_name(), c.class_name);
    EXPECT_EQ(c.error->code(), c.code);
    EXPECT_EQ(c.error->what(), c.message);
    EXPECT_EQ(c.error->details().dump(), c.details.dump());
  }
}

}  // namespace korvel::errors::testing
