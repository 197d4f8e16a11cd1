// The collaborator a caller handed in, or a new default of the receiver's own when it is null:
// how the facades fill the optional collaborators of their options structs.
#pragma once

#include <memory>
#include <utility>

namespace korvel::host::internal {

template <class Default, class T>
std::shared_ptr<T> given_or_new(std::shared_ptr<T> given) {
  if (given) return given;
  return std::make_shared<Default>();
}

}  // namespace korvel::host::internal
