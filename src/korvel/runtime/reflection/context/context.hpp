// Reflection contexts in one include: built by hand, built from a request, and narrowed by
// reflection type or focus areas.
//
//   #include "korvel/runtime/reflection/context/context.hpp"
//   namespace rc = korvel::runtime::reflection::context;
//   rc::InMemoryReflectionContextManager manager;
//   rc::public_names().size();   // 3
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/context/collector.hpp"
#include "korvel/runtime/reflection/context/manager.hpp"
#include "korvel/runtime/reflection/context/scope.hpp"

namespace korvel::runtime::reflection::context {

// The package's class names: collector, manager, scope.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::context
