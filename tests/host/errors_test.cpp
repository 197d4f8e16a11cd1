#include "korvel/host/errors.hpp"

#include <gtest/gtest.h>

#include <new>

#include "korvel/host/json.hpp"

namespace korvel::host {
namespace {

// A host's own errors, derived from the host classes without naming themselves.
class QuotaExceeded : public ValueError {
 public:
  using ValueError::ValueError;
};
template <class T>
struct Wrapped : RuntimeError {
  using RuntimeError::RuntimeError;
};
KORVEL_DECLARE_ERROR(DeclaredError, QuotaExceeded);

TEST(HostErrors, ReportBareClassNameAndMessage) {
  struct Case {
    std::exception_ptr error;
    std::string name;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ValueError("v")), "ValueError"},
      {std::make_exception_ptr(KeyError("k")), "KeyError"},
      {std::make_exception_ptr(NotImplementedError("n")), "NotImplementedError"},
      {std::make_exception_ptr(TimeoutError("t")), "TimeoutError"},
      {std::make_exception_ptr(QuotaExceeded("q")), "QuotaExceeded"},
      {std::make_exception_ptr(Wrapped<std::string>("w")), "Wrapped"},
      {std::make_exception_ptr(DeclaredError("d")), "DeclaredError"},
      {std::make_exception_ptr(JsonDecodeError("m", 0, 1, 1)), "JSONDecodeError"},
      {std::make_exception_ptr(std::bad_alloc()), "bad_alloc"},
      {std::make_exception_ptr(42), "int"},
      {nullptr, "UnknownError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(class_name_of(c.error), c.name);
  }
}

TEST(HostErrors, LookupFamilyIsCaughtByItsBase) {
  try {
    throw IndexError("list index out of range");
  } catch (const LookupError& e) {
    EXPECT_STREQ(e.what(), "list index out of range");
    EXPECT_EQ(e.class_name(), "IndexError");
  }
}

}  // namespace
}  // namespace korvel::host
