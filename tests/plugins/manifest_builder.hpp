// A manifest with only what ordering reads: name, version, dependencies in declared order and
// priority; it admits every engine version from 1.0.0.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/plugins/manifest.hpp"

namespace korvel::plugins::testing {

inline PluginManifest plugin(std::string name,
                             std::vector<std::pair<std::string, std::string>> deps = {},
                             PluginPriority priority = PluginPriority::NORMAL,
                             std::string version = "1.0.0") {
  PluginManifest manifest;
  manifest.name = std::move(name);
  manifest.version = std::move(version);
  manifest.min_version = "1.0.0";
  for (auto& [dependency, constraint] : deps) {
    manifest.dependencies.insert_or_assign(dependency, constraint);
  }
  manifest.priority = priority;
  return manifest;
}

}  // namespace korvel::plugins::testing
