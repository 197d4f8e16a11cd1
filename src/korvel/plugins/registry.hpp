// Plugins by name: the generic registry with its item fixed to a shared `Plugin`.
//
// Keys are the names the caller registers under (the plugin's own `name()` is not read), and a
// missing name raises `core::RegistryError`, not a plugin error. The plugin manager keeps its
// plugins in a map of its own; this registry is for hosts that want one.
//
//   korvel::plugins::PluginRegistry plugins;
//   plugins.register_("weather_tools", plugin);
//   plugins.get("weather_tools");  // the very plugin
//   plugins.get("missing");        // throws core::RegistryError "'missing' is not registered"
#pragma once

#include <memory>

#include "korvel/core/registry.hpp"
#include "korvel/plugins/base.hpp"

namespace korvel::plugins {

class PluginRegistry : public core::Registry<std::shared_ptr<Plugin>> {};

}  // namespace korvel::plugins
