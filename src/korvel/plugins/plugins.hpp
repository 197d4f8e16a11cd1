// The plugin area's front door: the plugin base, the manager the engine applies plugins with and
// the registry hosts keep plugins in. Manifests, discovery, the orchestrator and the other tools
// are included from their own headers.
//
//   korvel::plugins::PluginRegistry known;  // WeatherPlugin derives from Plugin
//   known.register_("weather_tools", std::make_shared<WeatherPlugin>());
//   korvel::plugins::PluginManager manager;
//   manager.load(known.get("weather_tools"));
//   co_await manager.register_all(container);
#pragma once

#include "korvel/plugins/base.hpp"      // IWYU pragma: export
#include "korvel/plugins/manager.hpp"   // IWYU pragma: export
#include "korvel/plugins/registry.hpp"  // IWYU pragma: export
