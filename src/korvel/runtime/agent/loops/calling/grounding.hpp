// Required-tool grounding: the tool-calling loop accepts an answer only once every required tool
// (`Tool::required()`) has been called and gave usable evidence, a successful call with a
// non-empty result. These pure functions hold the rule's decisions and texts; the turn loop applies
// them.
//
//   auto verdict = evaluate({"search"}, records);
//   if (!verdict.unsatisfied.empty()) ask_for_refusal(REFUSAL_INSTRUCTION);
//   Value report = grounding_metadata({"search"}, verdict.unsatisfied, verdict.reason, false);
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"

namespace korvel::runtime::agent::loops::calling {

// The instruction of the refusal turn, sent when required tools gave no usable evidence.
inline constexpr std::string_view REFUSAL_INSTRUCTION =
    "The required tool(s) returned no usable evidence. State that you cannot answer this from the "
    "available sources; do not answer from memory.";

// The user message that asks the model to call the required tools it skipped, in the given order.
std::string corrective_message(const std::vector<std::string>& missing);

// True for null and for an empty text, list or map; every other value (blanks, 0, false) is
// evidence.
bool is_empty(const Value& result);

// Which required tools lack evidence, ascending, and why: "not_called" when one of them has no
// call record at all, else "no_evidence"; no reason when nothing is unsatisfied.
struct GroundingVerdict {
  std::vector<std::string> unsatisfied{};
  std::optional<std::string> reason{};
};

// Judges the calls of a run against its required tool names. One successful, non-empty call of a
// required tool anywhere in the run satisfies it; records of other tools are ignored.
GroundingVerdict evaluate(const std::set<std::string>& required,
                          const std::vector<ToolCallRecord>& records);

// Whether the turn goes to conversation memory: a grounded answer always, an ungrounded one only
// when the refusal turn produced the output.
bool turn_is_recordable(const std::vector<std::string>& unsatisfied, bool refusal);

// {"required": sorted names, "unsatisfied": as given, "reason": text or null, "refusal": bool}.
Value grounding_metadata(const std::set<std::string>& required,
                         const std::vector<std::string>& unsatisfied,
                         const std::optional<std::string>& reason, bool refusal);

}  // namespace korvel::runtime::agent::loops::calling
