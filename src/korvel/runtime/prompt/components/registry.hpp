// The prompt components of one owner, by name, listed in priority order.
//
// Registering a name again replaces the component and keeps the name's place; unregistering and
// registering again puts it last. `all` lists by ascending priority, equal priorities in that
// order; `list_for_capability` keeps those whose filter is absent or names the capability.
//
//   #include "korvel/runtime/prompt/components/builtin/system.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<SystemPromptComponent>());
//   for (const auto& component : registry.list_for_capability("chat")) {
//     std::string name = component->name();
//   }
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

using PromptComponentPtr = std::shared_ptr<PromptComponent>;

class PromptComponentRegistry {
 public:
  // Stores `component` under its name; an entry of that name is replaced in place.
  void register_(PromptComponentPtr component);
  // Removes the entry of `name`; an absent name is ignored.
  void unregister(std::string_view name);
  // The component registered under `name`, or null.
  PromptComponentPtr get(std::string_view name) const;
  // A new list of every component, by ascending priority (stable).
  std::vector<PromptComponentPtr> all() const;
  // `all`, keeping components whose filter is absent or holds `capability` exactly.
  std::vector<PromptComponentPtr> list_for_capability(std::string_view capability) const;

 private:
  host::OrderedMap<std::string, PromptComponentPtr> components_;
};

}  // namespace korvel::runtime::prompt
