#include "korvel/runtime/prompt/components/registry.hpp"

#include <algorithm>
#include <utility>

#include "korvel/runtime/prompt/internal/by_priority.hpp"

namespace korvel::runtime::prompt {

void PromptComponentRegistry::register_(PromptComponentPtr component) {
  std::string name = component->name();
  components_.insert_or_assign(std::move(name), std::move(component));
}

void PromptComponentRegistry::unregister(std::string_view name) {
  components_.erase(std::string(name));
}

PromptComponentPtr PromptComponentRegistry::get(std::string_view name) const {
  auto it = components_.find(std::string(name));
  return it == components_.end() ? nullptr : it->second;
}

std::vector<PromptComponentPtr> PromptComponentRegistry::all() const {
  return internal::by_priority<PromptComponentPtr>(
      components_, [](const auto& entry) -> const PromptComponentPtr& { return entry.second; });
}

std::vector<PromptComponentPtr> PromptComponentRegistry::list_for_capability(
    std::string_view capability) const {
  std::vector<PromptComponentPtr> result;
  for (auto& component : all()) {
    auto filter = component->capability_filter();
    if (!filter || std::find(filter->begin(), filter->end(), capability) != filter->end()) {
      result.push_back(std::move(component));
    }
  }
  return result;
}

}  // namespace korvel::runtime::prompt
