// The two shapes a capability implementation may take so that the execution stage can run it.
//
// An `ImplementationEntry`'s `implementation` holds either a
// `std::shared_ptr<CapabilityImplementation>` (an object with an asynchronous `execute`) or a
// `CapabilityCallable` (an asynchronous callable); both receive the request's runtime context.
//
//   auto entry = std::make_shared<capabilities::ImplementationEntry>(
//       capabilities::ImplementationEntry{
//           .name = "echo", .plugin = "host",
//           .implementation = CapabilityCallable([](RuntimeContext& c) { return echo(c); })});
//   is_invocable_implementation(entry->implementation);   // true
#pragma once

#include <any>
#include <functional>
#include <memory>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/context.hpp"

namespace korvel::runtime {

class CapabilityImplementation {
 public:
  virtual ~CapabilityImplementation() = default;
  virtual async::Task<Value> execute(RuntimeContext& context) = 0;
};

using CapabilityCallable = std::function<async::Task<Value>(RuntimeContext& context)>;

// True when `implementation` has one of the two shapes, so a host can refuse an entry at
// registration instead of at the first request.
bool is_invocable_implementation(const std::any& implementation);

// Runs `implementation` with `context` (an object's `execute` first). Raises TypeError "Capability
// implementation <T object> is neither an async callable nor an object with an async execute()
// method" for any other shape.
async::Task<Value> invoke_implementation(const std::any& implementation, RuntimeContext& context);

}  // namespace korvel::runtime
