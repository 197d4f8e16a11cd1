// Helpers the conflict strategies share: building the outcome record, taking both parties'
// descriptors, and ranking the two parties by a score.
//
//   types::ConflictResolution r =
//       resolution(*conflict, "priority", "winner:a", Value{{"winner", "a"}});
//   auto by_priority = [](const types::OrganizationDescriptor& o) { return 1.0 * o.priority; };
//   std::string winner = winner_by(*conflict, context, by_priority, /*largest=*/false);
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::strategies {

// A new resolution with a fresh UUID, the conflict's id, the strategy named `strategy` (a
// ConflictStrategyType value; ValueError otherwise), `text` and `metadata` (a map; null: empty).
types::ConflictResolution resolution(const types::Conflict& conflict, std::string_view strategy,
                                     std::string text, Value metadata = nullptr);

// The context's descriptors of both parties. ConflictResolutionError "conflict <id>:
// descriptors for both parties are required" when either is missing.
std::pair<interfaces::OrganizationPtr, interfaces::OrganizationPtr> descriptors(
    const types::Conflict& conflict, const interfaces::ConflictStrategyContext& context);

// The winning party's id: each party keyed (sign × score, id), sign -1 when the largest score
// wins; organization_b wins only with a strictly smaller key, so a NaN leaves organization_a.
std::string winner_by(const types::Conflict& conflict,
                      const interfaces::ConflictStrategyContext& context,
                      const std::function<double(const types::OrganizationDescriptor&)>& score,
                      bool largest);

}  // namespace korvel::swarm::conflict::strategies
