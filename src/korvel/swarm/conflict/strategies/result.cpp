#include "korvel/swarm/conflict/strategies/result.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::conflict::strategies {

types::ConflictResolution resolution(const types::Conflict& conflict, std::string_view strategy,
                                     std::string text, Value metadata) {
  return types::ConflictResolution{
      .resolution_id = host::uuid4(),
      .conflict_id = conflict.conflict_id,
      .strategy = host::parse<types::ConflictStrategyType>(strategy),
      .resolution = std::move(text),
      .metadata = metadata.is_null() ? Value::object() : std::move(metadata)};
}

std::pair<interfaces::OrganizationPtr, interfaces::OrganizationPtr> descriptors(
    const types::Conflict& conflict, const interfaces::ConflictStrategyContext& context) {
  if (!context.org_a || !context.org_b) {
    throw types::ConflictResolutionError("conflict " + conflict.conflict_id +
                                         ": descriptors for both parties are required");
  }
  return {context.org_a, context.org_b};
}

std::string winner_by(const types::Conflict& conflict,
                      const interfaces::ConflictStrategyContext& context,
                      const std::function<double(const types::OrganizationDescriptor&)>& score,
                      bool largest) {
  auto [a, b] = descriptors(conflict, context);
  const double sign = largest ? -1.0 : 1.0;
  double key_a = sign * score(*a);
  double key_b = sign * score(*b);
  bool b_wins = key_b < key_a || (key_b == key_a && b->organization_id < a->organization_id);
  return b_wins ? b->organization_id : a->organization_id;
}

}  // namespace korvel::swarm::conflict::strategies
