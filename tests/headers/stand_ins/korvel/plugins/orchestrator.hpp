// What the plugins/orchestrator.hpp example leaves to the reader.
#pragma once

#include <string>
#include <vector>

#include <korvel/plugins/manifest.hpp>

inline std::vector<korvel::plugins::PluginManifest> discovered;
inline void load(const std::string&) {}
inline void report(const std::string&, const std::string&) {}
