// What the plugins/context.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/config/base.hpp>
#include <korvel/core/container/container.hpp>
#include <korvel/events/emitter.hpp>
#include <korvel/logging/base.hpp>
#include <korvel/plugins/base.hpp>
#include <korvel/plugins/manifest.hpp>
#include <korvel/plugins/registration.hpp>

inline std::shared_ptr<const korvel::plugins::PluginManifest> manifest;
inline std::shared_ptr<korvel::plugins::Registrar> registrar;
inline std::shared_ptr<korvel::core::Container> services;
inline std::shared_ptr<const korvel::config::Config> settings;
inline std::shared_ptr<korvel::logging::Logger> logger;
inline std::shared_ptr<korvel::events::EventEmitter> emitter;
inline std::shared_ptr<korvel::plugins::Plugin> plugin;
