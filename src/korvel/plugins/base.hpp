// The base every plugin class derives from.
//
// A plugin names itself and states its version; the four hooks have neutral defaults, so a class
// that supplies `name()` and `version()` is a complete plugin. The plugin manager awaits
// `register_` with a `Registrar` bound to the plugin's name when it applies registrations, and
// `on_unload` when it unloads the plugin; `on_load` and `health_check` are the host's to call.
// The base catches nothing: a failure of an overriding hook reaches whoever awaited it. This
// header only names `PluginContext` and `Registrar`; a plugin that uses them includes
// "korvel/plugins/context.hpp" or "korvel/plugins/registration.hpp".
//
//   class WeatherPlugin : public korvel::plugins::Plugin {
//    public:
//     std::string name() const override { return "weather_tools"; }
//     std::string version() const override { return "1.4.0"; }
//     korvel::async::Task<void> register_(
//         std::shared_ptr<korvel::plugins::Registrar> registrar) override {
//       registrar->service<Forecaster, OpenMeteoForecaster>();
//       co_return;
//     }
//   };
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"

namespace korvel::plugins {

class PluginContext;
class Registrar;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string name() const = 0;
  virtual std::string version() const = 0;

  // Called by a host that loads the plugin with a context; the default reads nothing.
  virtual async::Task<void> on_load(PluginContext context);
  // Called when the plugin is unloaded; the default does nothing.
  virtual async::Task<void> on_unload();
  // Records what the plugin contributes; the default records nothing.
  virtual async::Task<void> register_(std::shared_ptr<Registrar> registrar);
  // True when the plugin is well; the default is always well.
  virtual async::Task<bool> health_check();
};

// What a "module:Class" entry point resolves to: a maker of the plugin.
using PluginFactory = std::function<std::shared_ptr<Plugin>()>;

}  // namespace korvel::plugins
