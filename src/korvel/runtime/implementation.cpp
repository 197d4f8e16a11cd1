#include "korvel/runtime/implementation.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"

namespace korvel::runtime {

bool is_invocable_implementation(const std::any& implementation) {
  if (const auto* object =
          std::any_cast<std::shared_ptr<CapabilityImplementation>>(&implementation))
    return *object != nullptr;
  if (const auto* callable = std::any_cast<CapabilityCallable>(&implementation))
    return static_cast<bool>(*callable);
  return false;
}

async::Task<Value> invoke_implementation(const std::any& implementation, RuntimeContext& context) {
  if (const auto* object =
          std::any_cast<std::shared_ptr<CapabilityImplementation>>(&implementation);
      object && *object) {
    std::shared_ptr<CapabilityImplementation> target = *object;
    co_return co_await target->execute(context);
  }
  if (const auto* callable = std::any_cast<CapabilityCallable>(&implementation);
      callable && *callable) {
    CapabilityCallable target = *callable;
    co_return co_await target(context);
  }
  const std::string shown =
      implementation.has_value()
          ? fmt::format("<{} object>", host::internal::intern_type(implementation.type()).name())
          : "None";
  throw TypeError(fmt::format(
      "Capability implementation {} is neither an async callable nor an object with an async "
      "execute() method",
      shown));
}

}  // namespace korvel::runtime
