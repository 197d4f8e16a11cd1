#include "korvel/tools/providers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

#include "korvel/tools/permissions.hpp"

namespace korvel::tools {

void ToolProviderRegistry::register_(ToolProviderPtr provider) {
  std::string name = provider->name();
  providers_.insert_or_assign(std::move(name), std::move(provider));
}

bool ToolProviderRegistry::unregister(const std::string& name, const ToolProviderPtr& expect) {
  const ToolProviderPtr* current = providers_.get(name);
  if (!current) return false;
  if (expect && *current != expect) return false;
  providers_.erase(name);
  return true;
}

ToolProviderPtr ToolProviderRegistry::get(const std::string& name) const {
  const ToolProviderPtr* found = providers_.get(name);
  return found ? *found : nullptr;
}

std::vector<ToolProviderPtr> ToolProviderRegistry::list_by_priority() const {
  // One provider (the usual case) has no order to find.
  if (providers_.size() == 1) return {providers_.begin()->second};
  std::vector<std::pair<int, ToolProviderPtr>> keyed;
  keyed.reserve(providers_.size());
  for (const auto& [_, provider] : providers_) keyed.emplace_back(provider->priority(), provider);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ToolProviderPtr> out;
  out.reserve(keyed.size());
  for (auto& [_, provider] : keyed) out.push_back(std::move(provider));
  return out;
}

async::Task<bool> RegistryProvider::has_tool(std::string name) {
  co_return registry_->has(name) && registry_->is_enabled(name);
}

ToolDescriptor RegistryProvider::describe_now(const std::string& name) const {
  if (auto registered = registry_->get_descriptor(name)) {
    ToolDescriptor descriptor = *registered;
    descriptor.provider = this->name();
    // The class completes the record where it can; a class that cannot be built or read
    // leaves the record as registered.
    std::shared_ptr<Tool> instance;
    try {
      instance = registry_->get(name).make();
    } catch (const std::exception&) {
      return descriptor;
    }
    if (!descriptor.required) {
      try {
        descriptor.required = instance->required();
      } catch (const std::exception&) {
      }
    }
    try {
      const auto declared = normalize_permissions(instance->required_permissions());
      const std::vector<std::string> merged = descriptor.required_permissions;
      for (const auto& permission : declared) {
        if (std::find(merged.begin(), merged.end(), permission) == merged.end()) {
          descriptor.required_permissions.push_back(permission);
        }
      }
    } catch (const std::exception&) {
    }
    return descriptor;
  }
  const std::shared_ptr<Tool> instance = registry_->get(name).make();
  return ToolDescriptor{
      .name = instance->name(),
      .version = "1.0",
      .category = ToolCategory::CUSTOM,
      .provider = this->name(),
      .description = instance->description(),
      .input_schema = instance->input_schema(),
      .required_permissions = normalize_permissions(instance->required_permissions()),
      .required = instance->required()};
}

async::Task<ToolDescriptor> RegistryProvider::describe(std::string name) {
  co_return describe_now(name);
}

async::Task<std::vector<ToolDescriptor>> RegistryProvider::list_tools() {
  std::vector<ToolDescriptor> out;
  for (const auto& name : registry_->list()) {
    if (registry_->is_enabled(name)) out.push_back(describe_now(name));
  }
  co_return out;
}

async::Task<Value> RegistryProvider::execute(core::ToolCall tool_call, ToolContextPtr) {
  // A tool is given named arguments; anything else never reaches it.
  if (!tool_call.arguments.is_object()) {
    throw TypeError(fmt::format("tool arguments must be a map of names to values, got {}",
                                host::type_name(tool_call.arguments)));
  }
  const std::shared_ptr<Tool> instance = registry_->get(tool_call.name).make();
  co_return co_await instance->execute(std::move(tool_call.arguments));
}

}  // namespace korvel::tools
