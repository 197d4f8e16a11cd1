// The life of one plugin as a state machine of sixteen states.
//
// The main road runs discovered, validated, deps_checked, permission_checked, initializing,
// registering, activating, ready, deactivating, deregistering, stopped, one step at a time and
// only forwards; rejected, blocked, denied and failed branch off it, and a move to error is
// accepted from every state. The machine keeps only its current state: no history, no events.
//
//   korvel::plugins::PluginStateMachine machine("weather_tools");
//   machine.transition(korvel::plugins::PluginState::VALIDATED);
//   machine.transition(korvel::plugins::PluginState::READY);
//   // throws InvalidStateTransitionError:
//   //   "Invalid transition for 'weather_tools': validated -> ready"
#pragma once

#include <map>
#include <set>
#include <string>

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/plugins/errors.hpp"
#include "korvel/plugins/health.hpp"  // the tracker and boundary belong with the lifecycle

namespace korvel::plugins {

enum class PluginState {
  DISCOVERED,
  VALIDATED,
  DEPS_CHECKED,
  PERMISSION_CHECKED,
  INITIALIZING,
  REGISTERING,
  ACTIVATING,
  READY,
  DEACTIVATING,
  DEREGISTERING,
  STOPPED,
  ERROR,
  REJECTED,
  BLOCKED,
  DENIED,
  FAILED,
};
BOOST_DESCRIBE_ENUM(PluginState, DISCOVERED, VALIDATED, DEPS_CHECKED, PERMISSION_CHECKED,
                    INITIALIZING, REGISTERING, ACTIVATING, READY, DEACTIVATING, DEREGISTERING,
                    STOPPED, ERROR, REJECTED, BLOCKED, DENIED, FAILED)

// The successors each state allows (error is accepted from anywhere besides); an entry for every
// state, empty for the terminal ones.
extern const std::map<PluginState, std::set<PluginState>> VALID_TRANSITIONS;

// stopped, error, rejected, blocked, denied and failed.
extern const std::set<PluginState> TERMINAL_STATES;

// A refused move: "Invalid transition for '<plugin>': <from> -> <to>", code
// "INVALID_STATE_TRANSITION", details {"plugin", "from", "to"}.
class InvalidStateTransitionError : public PluginError {
 public:
  InvalidStateTransitionError(std::string_view plugin, PluginState from_state,
                              PluginState to_state);
  std::string_view class_name() const noexcept override { return "InvalidStateTransitionError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(InvalidStateTransitionError);
  }
};

// The state of one plugin, starting at discovered. Not thread-safe.
class PluginStateMachine {
 public:
  explicit PluginStateMachine(std::string plugin_name) : plugin_name_(std::move(plugin_name)) {}

  PluginState state() const noexcept { return state_; }

  // Moves to `new_state`: error always, any other state only when the current one allows it;
  // otherwise raises InvalidStateTransitionError and keeps the state.
  void transition(PluginState new_state);

  bool is_terminal() const;
  bool is_ready() const noexcept { return state_ == PluginState::READY; }

 private:
  std::string plugin_name_;
  PluginState state_ = PluginState::DISCOVERED;
};

}  // namespace korvel::plugins
