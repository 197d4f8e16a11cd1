// Coded errors of the plugin area.
//
// Every class derives from `PluginError`, itself directly under `KorvelError`, so one handler
// catches every plugin failure. `PluginError`, `PluginManifestError`, `PluginValidationError` and
// `PluginNotFoundError` take the root error's message, code and details; `PluginRejectedError`
// and `PluginBlockedError` fix their code and build their message from the plugin's name and the
// reason, both kept in `details`. The five subclasses are siblings: catching one does not catch
// another.
//
//   try {
//     throw korvel::plugins::PluginBlockedError("weather", "missing dependency");
//   } catch (const korvel::plugins::PluginError& e) {
//     e.code();  // "PLUGIN_BLOCKED"; e.what() is "Plugin 'weather' blocked: missing dependency"
//   }
#pragma once

#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::plugins {

// Base of every plugin failure; takes the root error's message, code and details.
KORVEL_DECLARE_ERROR(PluginError, KorvelError);

// A manifest that cannot be read or is invalid; the reader picks message, code and details.
KORVEL_DECLARE_ERROR(PluginManifestError, PluginError);

// A plugin that fails a host's own checks; the raiser picks message, code and details.
KORVEL_DECLARE_ERROR(PluginValidationError, PluginError);

// A plugin asked for by a name nobody holds; the raiser picks message, code and details.
KORVEL_DECLARE_ERROR(PluginNotFoundError, PluginError);

// The plugin `name` was refused for `reason`, both inserted as given:
// "Plugin '<name>' rejected: <reason>", code "PLUGIN_REJECTED", details {"name", "reason"}.
class PluginRejectedError : public PluginError {
 public:
  PluginRejectedError(std::string_view name, std::string_view reason);
  std::string_view class_name() const noexcept override { return "PluginRejectedError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(PluginRejectedError);
  }
};

// The plugin `name` may not load for `reason`, both inserted as given:
// "Plugin '<name>' blocked: <reason>", code "PLUGIN_BLOCKED", details {"name", "reason"}.
class PluginBlockedError : public PluginError {
 public:
  PluginBlockedError(std::string_view name, std::string_view reason);
  std::string_view class_name() const noexcept override { return "PluginBlockedError"; }
  const std::type_info& named_class() const noexcept override { return typeid(PluginBlockedError); }
};

}  // namespace korvel::plugins
