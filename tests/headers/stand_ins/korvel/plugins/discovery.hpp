// What the plugins/discovery.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/plugins/base.hpp>

struct WeatherToolsPlugin : korvel::plugins::Plugin {
  std::string name() const override { return "weather_tools"; }
  std::string version() const override { return "1.4.0"; }
};

inline std::vector<std::string> enabled;
inline std::vector<std::shared_ptr<korvel::plugins::Plugin>> loaded;
