// The outcome of one resolution: the chosen entry, its capability and how it was chosen.
//
//   CapabilityResult result = co_await registry.resolve("chat", context);
//   result.implementation_name();     // the chosen entry's name
//   result.metadata["strategy"];      // "priority"
#pragma once

#include <any>
#include <memory>
#include <string>

#include "korvel/capabilities/descriptor.hpp"
#include "korvel/capabilities/implementation.hpp"
#include "korvel/host/value.hpp"

namespace korvel::capabilities {

// Holds the registry's own entry and descriptor (shared, not copies).
struct CapabilityResult {
  EntryPtr implementation{};
  std::shared_ptr<CapabilityDescriptor> capability{};
  // "resolution_time_ms" and "strategy", filled by `resolve`.
  Value metadata = Value::object();

  const std::string& name() const { return capability->name; }
  const std::string& implementation_name() const { return implementation->name; }
  const std::any& provider() const { return implementation->implementation; }
};

}  // namespace korvel::capabilities
