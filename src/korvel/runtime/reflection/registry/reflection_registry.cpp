#include "korvel/runtime/reflection/registry/reflection_registry.hpp"

#include <utility>

#include "korvel/host/internal/take_prefix.hpp"
#include "korvel/host/not_null.hpp"

namespace korvel::runtime::reflection::registry {

void InMemoryReflectionRegistry::register_(types::ReflectionResultPtr result) {
  host::not_null(result, "result");
  std::string key = result->reflection_id;
  items_.put(std::move(key), std::move(result));
}

std::vector<types::ReflectionResultPtr> InMemoryReflectionRegistry::all(std::int64_t limit) const {
  return host::internal::take_prefix(items_.items(), limit);
}

}  // namespace korvel::runtime::reflection::registry
