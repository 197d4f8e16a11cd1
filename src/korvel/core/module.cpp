#include "korvel/core/module.hpp"

#include <functional>

#include "korvel/errors/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::core {

void ModuleManager::register_(std::shared_ptr<Module> module) {
  std::string name = module->name();
  modules_.insert_or_assign(std::move(name), std::move(module));
}

std::shared_ptr<Module> ModuleManager::get(const std::string& name) const {
  auto it = modules_.find(name);
  return it == modules_.end() ? nullptr : it->second;
}

std::vector<std::string> ModuleManager::get_registration_order() const {
  host::TextHashSet visited;
  std::vector<std::string> order;
  std::function<void(const std::string&)> visit = [&](const std::string& name) {
    if (!visited.insert(name).second) return;
    if (auto it = modules_.find(name); it != modules_.end()) {
      for (const auto& dependency : it->second->dependencies()) visit(dependency);
    }
    order.push_back(name);
  };
  for (const auto& [name, module] : modules_) visit(name);
  return order;
}

const std::shared_ptr<Module>& ModuleManager::required(const std::string& name) const {
  auto it = modules_.find(name);
  if (it == modules_.end()) throw host::KeyError(errors::quoted(name));
  return it->second;
}

void ModuleManager::register_all(Container& container) const {
  for (const auto& name : get_registration_order()) required(name)->register_(container);
}

void ModuleManager::configure_all(Container& /*container*/, const Value& config) const {
  for (const auto& name : get_registration_order()) required(name)->configure(config);
}

}  // namespace korvel::core
