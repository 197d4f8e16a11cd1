// The collaborator a caller handed in, or a new default of the receiver's own when it is null.
#pragma once

#include <memory>

namespace korvel::runtime::reflection::internal {

template <class Default, class T>
std::shared_ptr<T> given_or_new(std::shared_ptr<T> given) {
  if (given) return given;
  return std::make_shared<Default>();
}

}  // namespace korvel::runtime::reflection::internal
