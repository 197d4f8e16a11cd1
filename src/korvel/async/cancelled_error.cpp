#include "korvel/async/cancelled_error.hpp"

#include <cxxabi.h>

#include <typeinfo>

namespace korvel::async::internal {

bool handling_cancellation() noexcept {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr && *type == typeid(CancelledError);
}

const std::exception_ptr& shared_cancelled_error() noexcept {
  static thread_local const std::exception_ptr error = std::make_exception_ptr(CancelledError());
  return error;
}

}  // namespace korvel::async::internal
