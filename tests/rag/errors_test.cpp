#include "korvel/rag/errors.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/base.hpp"

namespace korvel::rag {
namespace {

TEST(RAGError, KeepsItsMessageDetailsAndCause) {
  struct Case {
    Value details;
    Value kept;
  };
  const std::vector<Case> cases = {
      {nullptr, Value::object()},
      {Value::object(), Value::object()},
      {Value{{"provider", "web"}, {"attempts", 2}}, Value{{"provider", "web"}, {"attempts", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details.dump());
    const RAGError error("retrieval failed", c.details);
    EXPECT_STREQ(error.what(), "retrieval failed");
    EXPECT_EQ(error.details(), c.kept);
    EXPECT_EQ(error.cause(), nullptr);
    EXPECT_EQ(error.class_name(), "RAGError");
  }

  const auto cause = std::make_exception_ptr(ValueError("bad plan"));
  const RAGError caused("planning failed", nullptr, cause);
  EXPECT_STREQ(caused.what(), "planning failed");
  EXPECT_EQ(caused.cause(), cause);
}

TEST(RAGError, PassesCodedErrorHandlersAndReachesTheHostBase) {
  bool passed_coded_handler = false;
  try {
    try {
      throw RAGError("retrieval failed");
    } catch (const KorvelError&) {
      FAIL() << "a coded-error handler caught a RAGError";
    }
  } catch (const host::Exception& error) {
    passed_coded_handler = true;
    EXPECT_EQ(host::class_name_of(error), "RAGError");
  }
  EXPECT_TRUE(passed_coded_handler);
}

}  // namespace
}  // namespace korvel::rag
