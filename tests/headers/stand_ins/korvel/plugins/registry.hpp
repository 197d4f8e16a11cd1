// What the plugins/registry.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/plugins/base.hpp>

inline std::shared_ptr<korvel::plugins::Plugin> plugin;
