// An error that carries the error it was raised for as its cause, reachable with
// std::rethrow_if_nested. Build it inside the handler of the cause. It reports the class name of
// `E`, so results and logs name the error as the caller raised it.
#pragma once

#include <exception>
#include <typeinfo>

namespace korvel::tools::internal {

template <class E>
class Caused : public E, public std::nested_exception {
 public:
  using E::E;
  const std::type_info& named_class() const noexcept override { return typeid(*this); }
};

}  // namespace korvel::tools::internal
