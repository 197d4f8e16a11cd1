// What a plugin may use while it loads: its manifest, its registrar, the service container, the
// configuration, a logger, the event emitter, and the engine's version and environment texts.
//
// The context holds the very objects it was given (shared, never copied), checks none of them
// (each may be null, each text may be empty) and never changes afterwards. `name()` reads the
// manifest's name at each call, so it follows a manifest that its owner updates.
//
//   korvel::plugins::PluginContext context(manifest, registrar, services, settings, logger,
//                                          emitter, "1.0.0", "production");
//   co_await plugin->on_load(context);
//   context.name();  // manifest->name
#pragma once

#include <memory>
#include <string>

#include "korvel/config/base.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/plugins/manifest.hpp"
#include "korvel/plugins/registration.hpp"

namespace korvel::plugins {

class PluginContext {
 public:
  PluginContext(std::shared_ptr<const PluginManifest> manifest,
                std::shared_ptr<Registrar> registrar, std::shared_ptr<core::Container> container,
                std::shared_ptr<const config::Config> config,
                std::shared_ptr<logging::Logger> logger,
                std::shared_ptr<events::EventEmitter> eventbus, std::string version,
                std::string environment)
      : manifest_(std::move(manifest)),
        registrar_(std::move(registrar)),
        container_(std::move(container)),
        config_(std::move(config)),
        logger_(std::move(logger)),
        eventbus_(std::move(eventbus)),
        version_(std::move(version)),
        environment_(std::move(environment)) {}

  const std::shared_ptr<const PluginManifest>& manifest() const noexcept { return manifest_; }
  // The manifest's name as it is now; raises ValueError when the context holds no manifest.
  std::string name() const;
  const std::shared_ptr<Registrar>& registrar() const noexcept { return registrar_; }
  const std::shared_ptr<core::Container>& container() const noexcept { return container_; }
  const std::shared_ptr<const config::Config>& config() const noexcept { return config_; }
  const std::shared_ptr<logging::Logger>& logger() const noexcept { return logger_; }
  const std::shared_ptr<events::EventEmitter>& eventbus() const noexcept { return eventbus_; }
  const std::string& version() const noexcept { return version_; }
  const std::string& environment() const noexcept { return environment_; }

 private:
  std::shared_ptr<const PluginManifest> manifest_;
  std::shared_ptr<Registrar> registrar_;
  std::shared_ptr<core::Container> container_;
  std::shared_ptr<const config::Config> config_;
  std::shared_ptr<logging::Logger> logger_;
  std::shared_ptr<events::EventEmitter> eventbus_;
  std::string version_;
  std::string environment_;
};

}  // namespace korvel::plugins
