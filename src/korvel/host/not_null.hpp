// Refusing a null collaborator where it is handed over, not where it is first used.
//
// Constructors and registries that require a collaborator check it once, so a missing one is a
// TypeError naming its role instead of a crash later:
//
//   auto embedder = std::make_shared<int>(7);                  // any pointer-like value
//   auto kept = korvel::host::not_null(embedder, "embedder");  // `embedder` itself
//   // a null one raises TypeError "embedder must not be null"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"

namespace korvel::host {

// `pointer` itself; TypeError "<role> must not be null" when it is null.
template <class Pointer>
Pointer not_null(Pointer pointer, std::string_view role) {
  if (!pointer) throw TypeError(std::string(role) + " must not be null");
  return pointer;
}

}  // namespace korvel::host
