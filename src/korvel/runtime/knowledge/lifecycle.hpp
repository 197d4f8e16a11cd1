// The states a knowledge source passes through, and the moves allowed between them.
//
// A source starts "pending", is indexed into "ready" or "failed", may be re-indexed, archived
// and restored, and ends "deleted", which nothing leaves. `validate_state_transition` only judges
// a move; the caller stores the new state once it passes.
//
//   validate_state_transition(KnowledgeSourceState::PENDING, KnowledgeSourceState::INDEXING);
//   std::string state = host::to_string(KnowledgeSourceState::INDEXING);   // "indexing"
//   validate_state_transition(KnowledgeSourceState::READY, KnowledgeSourceState::READY);
//   // throws InvalidStateTransitionError "Invalid state transition: ready → ready"
#pragma once

#include <boost/describe/enum.hpp>
#include <string>
#include <string_view>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/knowledge/errors.hpp"

namespace korvel::runtime::knowledge {

enum class KnowledgeSourceState { PENDING, INDEXING, READY, FAILED, ARCHIVED, DELETED };
BOOST_DESCRIBE_ENUM(KnowledgeSourceState, PENDING, INDEXING, READY, FAILED, ARCHIVED, DELETED)

// "Invalid state transition: <from> → <to>" (U+2192 between blanks); code
// "INVALID_STATE_TRANSITION"; details "from_state" then "to_state", the state texts.
class InvalidStateTransitionError : public KnowledgeError {
 public:
  InvalidStateTransitionError(std::string from_state, std::string to_state);
  std::string_view class_name() const noexcept override { return "InvalidStateTransitionError"; }
};

// Returns when a source may move from `from_state` to `to_state`; raises
// InvalidStateTransitionError otherwise (every move from a state to itself included).
void validate_state_transition(KnowledgeSourceState from_state, KnowledgeSourceState to_state);

}  // namespace korvel::runtime::knowledge
