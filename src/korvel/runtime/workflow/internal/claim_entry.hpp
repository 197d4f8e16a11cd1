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

// Whether the claim `saved` (null: none), handed to a save, leaves the claim `kept` as it is: it
// names the same holder (or both none) for a term that ends no later, so that a save built
// before a renewal landed never takes the term back.
bool keeps_claim(const Value& kept, const Value& saved);

}  // namespace korvel::runtime::workflow::internal
