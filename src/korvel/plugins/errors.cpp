#include "korvel/plugins/errors.hpp"

#include <string>

namespace korvel::plugins {
namespace {

// The message keeps the texts as given: the load-order code finds plugins by their quoted name
// inside error texts. Details are cleaned so they can always be written as JSON.
std::string refusal(std::string_view name, std::string_view verb, std::string_view reason) {
  std::string message = "Plugin '";
  message.append(name).append("' ").append(verb).append(": ").append(reason);
  return message;
}

korvel::Value refusal_details(std::string_view name, std::string_view reason) {
  return {{"name", errors::cleaned(name)}, {"reason", errors::cleaned(reason)}};
}

}  // namespace

PluginRejectedError::PluginRejectedError(std::string_view name, std::string_view reason)
    : PluginError(refusal(name, "rejected", reason), "PLUGIN_REJECTED",
                  refusal_details(name, reason)) {}

PluginBlockedError::PluginBlockedError(std::string_view name, std::string_view reason)
    : PluginError(refusal(name, "blocked", reason), "PLUGIN_BLOCKED",
                  refusal_details(name, reason)) {}

}  // namespace korvel::plugins
