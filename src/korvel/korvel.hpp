// korvel's front door: the names a host application needs most, and the version.
//
//   #include <iostream>
//   #include "korvel/korvel.hpp"
//
//   korvel::Engine engine({.config_path = "korvel.yaml"});
//   korvel::LifecycleManager lifecycle;
//   korvel::Registry<korvel::Message> messages;
//   korvel::Config config = korvel::ConfigLoader().load();
//   std::cout << "korvel " << korvel::version() << "\n";
//   try {
//     co_await serve(config);
//   } catch (const korvel::Exception& e) {
//     std::cerr << e.class_name() << ": " << e.what() << "\n";
//   }
//
// Each name is the very class of its defining package (korvel::Message is
// korvel::core::Message). More names join as their areas land.
//
// Failures: the library's coded errors derive from `KorvelError` (code and details); the ordinary
// errors it raises (`ValueError`, `TypeError`, `KeyError`, ...) do not. Both derive from
// `Exception` (korvel::host::Exception), the one base a host catches to handle every failure the
// library reports. Cancellation (`async::CancelledError`) derives from neither, by design.
#pragma once

#include "korvel/config/base.hpp"              // IWYU pragma: export
#include "korvel/config/loader.hpp"            // IWYU pragma: export
#include "korvel/core/engine/engine.hpp"       // IWYU pragma: export
#include "korvel/core/lifecycle.hpp"           // IWYU pragma: export
#include "korvel/core/registry.hpp"            // IWYU pragma: export
#include "korvel/core/types.hpp"               // IWYU pragma: export
#include "korvel/core/version.hpp"             // IWYU pragma: export
#include "korvel/errors/base.hpp"              // IWYU pragma: export
#include "korvel/events/base.hpp"              // IWYU pragma: export
#include "korvel/events/emitter.hpp"           // IWYU pragma: export
#include "korvel/host/errors.hpp"              // IWYU pragma: export
#include "korvel/logging/base.hpp"             // IWYU pragma: export
#include "korvel/memory/backend/contract.hpp"  // IWYU pragma: export
#include "korvel/plugins/plugins.hpp"          // IWYU pragma: export

namespace korvel {
using config::Config;
using config::ConfigLoader;
using core::Engine;
using core::LifecycleManager;
using core::LifecycleState;
using core::Message;
using core::Registry;
using core::ToolCall;
using core::ToolResult;
using errors::KorvelError;
using events::Event;
using events::EventEmitter;
using host::Exception;
using logging::Logger;
using memory::backend::MemoryBackend;
using plugins::Plugin;
using plugins::PluginManager;
using plugins::PluginRegistry;
}  // namespace korvel
