// The table of named capabilities and the resolution of a name to one implementation entry.
//
// The registry stores descriptors, entry lists and entries by reference: a change made through any
// of them (an entry disabled, usage recorded, an entry appended to the list) shows at the next
// resolution. Every change and every successful resolution is announced to listeners, synchronously
// and in registration order, as an event type ("capability.registered", ...) and a data map.
//
//   CapabilityRegistry registry;
//   auto entries = std::make_shared<ImplementationList>(ImplementationList{entry});
//   registry.register_(descriptor, entries);
//   registry.on_event([](const std::string& type, Value& data) { audit(type, data); });
//   CapabilityResult chosen = co_await registry.resolve("chat", context);
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/capabilities/descriptor.hpp"
#include "korvel/capabilities/implementation.hpp"
#include "korvel/capabilities/result.hpp"
#include "korvel/capabilities/strategy.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::capabilities {

class CapabilityRegistry {
 public:
  // Called with the event type and the data map; all listeners of one event share that map.
  using Listener = std::function<void(const std::string& event_type, Value& data)>;
  using DescriptorPtr = std::shared_ptr<CapabilityDescriptor>;
  using ListPtr = std::shared_ptr<ImplementationList>;
  using StrategyPtr = std::shared_ptr<ResolutionStrategy>;

  // Stores the descriptor and the very list under `descriptor->name` (a name registered again is
  // replaced in place; a strategy stored earlier stays unless a new one is given) and announces
  // "capability.registered".
  void register_(DescriptorPtr descriptor, ListPtr implementations, StrategyPtr strategy = nullptr);

  // The stored descriptor / entry list; CapabilityNotFoundError when `name` is not registered.
  const DescriptorPtr& get(const std::string& name) const;
  const ListPtr& get_implementations(const std::string& name) const;

  // Registered names in order of first registration.
  std::vector<std::string> list() const;

  // Picks one entry of `name`: CapabilityNotFoundError for an unknown name,
  // CapabilityDisabledError for a disabled capability, NoImplementationError when no entry is
  // enabled and not UNHEALTHY (with every entry's name as attempted). Among the candidates the
  // given strategy (this call only), else the stored one, else a PriorityStrategy chooses; its
  // errors pass unchanged. `context` goes to the strategy untouched. Announces
  // "capability.resolved" on success only.
  async::Task<CapabilityResult> resolve(std::string name, std::any context,
                                        StrategyPtr strategy = nullptr);

  // Call the descriptor's disable()/enable() and announce it, whatever the previous state.
  // CapabilityNotFoundError when `name` is not registered.
  void disable(const std::string& name);
  void enable(const std::string& name);

  // Forgets `name` with its entries and strategy; an unknown name is ignored silently.
  void unregister(const std::string& name);

  // Stores the strategy of `name`; CapabilityNotFoundError when `name` is not registered.
  void set_strategy(const std::string& name, StrategyPtr strategy);

  // Adds a listener; the same listener may be added more than once.
  void on_event(Listener handler);

 private:
  void emit(const std::string& event_type, Value data);
  const DescriptorPtr& descriptor_of(const std::string& name) const;

  host::OrderedMap<std::string, DescriptorPtr> capabilities_;
  host::OrderedMap<std::string, ListPtr> implementations_;
  host::OrderedMap<std::string, StrategyPtr> strategies_;
  std::vector<Listener> event_handlers_;
};

}  // namespace korvel::capabilities
