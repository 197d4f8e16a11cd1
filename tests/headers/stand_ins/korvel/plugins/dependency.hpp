// What the plugins/dependency.hpp example leaves to the reader.
#pragma once

#include <string>
#include <vector>

#include "korvel/plugins/manifest.hpp"

inline std::vector<korvel::plugins::PluginManifest> manifests;
inline void report(const std::vector<std::string>&) {}
