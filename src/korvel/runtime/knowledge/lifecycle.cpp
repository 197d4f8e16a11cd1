#include "korvel/runtime/knowledge/lifecycle.hpp"

#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge {

namespace {

using State = KnowledgeSourceState;

// The allowed next states of each state; DELETED is terminal.
bool allowed(State from, State to) {
  switch (from) {
    case State::PENDING:
      return to == State::INDEXING;
    case State::INDEXING:
      return to == State::READY || to == State::FAILED;
    case State::READY:
      return to == State::INDEXING || to == State::ARCHIVED || to == State::DELETED;
    case State::FAILED:
      return to == State::INDEXING;
    case State::ARCHIVED:
      return to == State::READY || to == State::DELETED;
    case State::DELETED:
      return false;
  }
  return false;
}

}  // namespace

InvalidStateTransitionError::InvalidStateTransitionError(std::string from_state,
                                                         std::string to_state)
    : KnowledgeError("Invalid state transition: " + from_state + " \u2192 " + to_state,
                     "INVALID_STATE_TRANSITION",
                     Value{{"from_state", errors::cleaned(from_state)},
                           {"to_state", errors::cleaned(to_state)}}) {}

void validate_state_transition(KnowledgeSourceState from_state, KnowledgeSourceState to_state) {
  if (allowed(from_state, to_state)) return;
  throw InvalidStateTransitionError(std::string(host::to_string(from_state)),
                                    std::string(host::to_string(to_state)));
}

}  // namespace korvel::runtime::knowledge
