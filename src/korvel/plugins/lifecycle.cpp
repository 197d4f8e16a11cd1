#include "korvel/plugins/lifecycle.hpp"

#include <fmt/format.h>

namespace korvel::plugins {

using S = PluginState;

const std::map<PluginState, std::set<PluginState>> VALID_TRANSITIONS = {
    {S::DISCOVERED, {S::VALIDATED, S::REJECTED, S::ERROR}},
    {S::VALIDATED, {S::DEPS_CHECKED, S::BLOCKED, S::ERROR}},
    {S::DEPS_CHECKED, {S::PERMISSION_CHECKED, S::DENIED, S::ERROR}},
    {S::PERMISSION_CHECKED, {S::INITIALIZING, S::DENIED, S::ERROR}},
    {S::INITIALIZING, {S::REGISTERING, S::FAILED, S::ERROR}},
    {S::REGISTERING, {S::ACTIVATING, S::FAILED, S::ERROR}},
    {S::ACTIVATING, {S::READY, S::ERROR}},
    {S::READY, {S::DEACTIVATING, S::ERROR}},
    {S::DEACTIVATING, {S::DEREGISTERING, S::ERROR}},
    {S::DEREGISTERING, {S::STOPPED, S::ERROR}},
    {S::STOPPED, {}},
    {S::ERROR, {}},
    {S::REJECTED, {}},
    {S::BLOCKED, {}},
    {S::DENIED, {}},
    {S::FAILED, {}},
};

const std::set<PluginState> TERMINAL_STATES = {S::STOPPED, S::ERROR,  S::REJECTED,
                                               S::BLOCKED, S::DENIED, S::FAILED};

InvalidStateTransitionError::InvalidStateTransitionError(std::string_view plugin,
                                                         PluginState from_state,
                                                         PluginState to_state)
    : PluginError(fmt::format("Invalid transition for '{}': {} -> {}", plugin,
                              host::to_string(from_state), host::to_string(to_state)),
                  "INVALID_STATE_TRANSITION",
                  {{"plugin", errors::cleaned(plugin)},
                   {"from", host::to_string(from_state)},
                   {"to", host::to_string(to_state)}}) {}

void PluginStateMachine::transition(PluginState new_state) {
  if (new_state != PluginState::ERROR) {
    const auto it = VALID_TRANSITIONS.find(state_);
    if (it == VALID_TRANSITIONS.end() || !it->second.contains(new_state)) {
      throw InvalidStateTransitionError(plugin_name_, state_, new_state);
    }
  }
  state_ = new_state;
}

bool PluginStateMachine::is_terminal() const { return TERMINAL_STATES.contains(state_); }

}  // namespace korvel::plugins
