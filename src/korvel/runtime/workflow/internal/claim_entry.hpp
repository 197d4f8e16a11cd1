// The claim a checkpoint state carries, as the checkpoint stores read, split off and put back
// the "claim" entry of the states claims and guards are handed and answer.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow::internal {

// The "claim" entry of `state` when it is a map, else null.
const Value* claim_in(const Value& state);

// Takes the claim out of `state` (its "claim" entry when a map): what the stores keep beside the
// state rather than in it. Null when `state` carries none.
Value take_claim(Value& state);

// Whether `claim` names the runtime `runtime` (its "runtime" entry).
bool claim_names(const Value& claim, std::string_view runtime);

// Gives `claim` the term of `lease_seconds` from `now` (wall seconds).
void set_term(Value& claim, double now, double lease_seconds);

// What a save handing the claim `saved` (null: none) changes of the claim `kept`.
enum class ClaimChange {
  // Nothing: the same holder (or both none) for a term that ends no later, so that a save built
  // before a renewal landed never takes the term back.
  none,
  // The term alone: the same holder for a term that ends later (a save that renews the claim).
  term,
  // The holder: another one, or a claim given or taken away.
  holder,
};
ClaimChange claim_change(const Value& kept, const Value& saved);

}  // namespace korvel::runtime::workflow::internal
