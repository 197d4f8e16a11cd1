// The process-wide configuration of structured logging, shared by `Logger` and the configure
// operations. Not part of the interface.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/logging/level.hpp"

namespace korvel::logging::internal {

// What a chain step knows about the call besides the event map.
struct CallInfo {
  std::string_view logger_name{};
  std::string_view method{};  // "debug", "info", "warning" or "error"
  Level level = Level::INFO;
};

// A chain step: reads and changes the event map in place.
using Processor = std::function<void(const CallInfo&, Value& event)>;

// The end of the chain: renders the event and writes the line, or keeps the event (captures).
using Delivery = std::function<void(const CallInfo&, Value&& event)>;

struct Configuration {
  Level threshold = Level::INFO;
  std::vector<Processor> processors{};
  Delivery deliver{};
  // A Logger keeps the configuration in force at its first call for the rest of its life.
  bool cache_on_first_use = true;
};

// Where a Logger keeps the configuration it bound to at its first call. A configuration lives
// while a Logger is bound to it or it is in force, and is released after that.
struct Binding {
  std::atomic<std::shared_ptr<const Configuration>> bound{};
};

// Makes `configuration` the one new Loggers follow.
void install(std::shared_ptr<const Configuration> configuration);

// Routes every Logger to `configuration` while it is set, whatever they are bound to (log
// capture in tests); null ends the override.
void set_override(std::shared_ptr<const Configuration> configuration);
std::shared_ptr<const Configuration> override_configuration();

// What Loggers follow before any configuration has been made: console lines on standard output
// at INFO, not cached, so the first real configuration still reaches every Logger.
std::shared_ptr<const Configuration> default_configuration();

// The configuration a Logger with `binding` writes under now, binding it when it caches.
std::shared_ptr<const Configuration> resolve(Binding& binding);

}  // namespace korvel::logging::internal
