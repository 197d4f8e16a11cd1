#include "korvel/async/cancelled_error.hpp"

#include <cxxabi.h>

#include <typeinfo>

namespace korvel::async::internal {

bool handling_cancellation() noexcept {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr && *type == typeid(CancelledError);
}

}  // namespace korvel::async::internal
