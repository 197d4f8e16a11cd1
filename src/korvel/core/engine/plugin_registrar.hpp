// Where a plugin manager plugs into the engine: at every start, after the application modules,
// the engine awaits `register_all` with its container.
//
//   class MyPlugins : public korvel::core::PluginRegistrar {
//     korvel::async::Task<void> register_all(korvel::core::Container& c) override {
//       c.singleton<AuditLog>();
//       co_return;
//     }
//   };
//   engine.set_plugin_registrar(std::make_shared<MyPlugins>());
#pragma once

#include "korvel/async/task.hpp"

namespace korvel::core {

class Container;

class PluginRegistrar {
 public:
  virtual ~PluginRegistrar() = default;
  // Applies every loaded plugin that no earlier call applied: its services into `container`, its
  // event handlers on the container's event emitter, its middleware into the container's
  // middleware pipeline. Its errors end the start that awaited it.
  virtual async::Task<void> register_all(Container& container) = 0;
};

}  // namespace korvel::core
