// What the plugins/validator.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/plugins/manifest.hpp"

inline korvel::plugins::PluginManifest manifest;
inline void show(const std::string&) {}
