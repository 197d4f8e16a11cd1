// Application modules: a feature packaged with a unique name, registering its services into the
// container when the engine starts, after the modules it names as dependencies.
//
//   class BillingModule : public korvel::core::Module {
//    public:
//     std::string name() const override { return "billing"; }
//     std::vector<std::string> dependencies() const override { return {"database"}; }
//     void register_(korvel::core::Container& c) override { c.singleton<Invoices>(); }
//     void configure(const korvel::Value& config) override { rate_ = config.value("rate", 0); }
//    private:
//     int rate_ = 0;
//   };
//   korvel::core::ModuleManager modules;
//   modules.register_(std::make_shared<BillingModule>());
//   modules.get_registration_order();   // {"database", "billing"}
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::core {

class Container;

class Module {
 public:
  virtual ~Module() = default;
  // The module's unique name, its key in the manager.
  virtual std::string name() const = 0;
  // Registers the module's services into `container`.
  virtual void register_(Container& container) = 0;
  // Receives configuration.
  virtual void configure(const Value& config) = 0;
  // The names of the modules that must come before this one; none by default.
  virtual std::vector<std::string> dependencies() const { return {}; }
};

// Keeps modules by name (a module of a name already held replaces it in place) and walks them in
// dependency order. Not thread-safe.
class ModuleManager {
 public:
  // Stores `module` under its `name()`.
  void register_(std::shared_ptr<Module> module);
  // The module under `name`, or null.
  std::shared_ptr<Module> get(const std::string& name) const;
  // The registered names in registration order.
  std::vector<std::string> list_modules() const { return modules_.keys(); }

  // Every name after the names it depends on, independent modules in registration order. A name
  // is marked when entered, so a cycle ends without error (the module reached last comes first);
  // a dependency no module carries is listed where it is first reached.
  std::vector<std::string> get_registration_order() const;

  // Calls each module's `register_` with `container`, in registration order. Raises KeyError at a
  // listed name without a module; modules before it stay registered. A module's error propagates
  // and ends the walk.
  void register_all(Container& container) const;
  // Calls each module's `configure` with the same `config`, in the same order and with the same
  // failures.
  void configure_all(Container& container, const Value& config) const;

 private:
  const std::shared_ptr<Module>& required(const std::string& name) const;

  host::OrderedMap<std::string, std::shared_ptr<Module>> modules_;
};

}  // namespace korvel::core
