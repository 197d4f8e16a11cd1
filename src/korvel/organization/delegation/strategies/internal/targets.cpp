#include "korvel/organization/delegation/strategies/internal/targets.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::organization::delegation::strategies::internal {

std::vector<std::string> targets_of(const types::DelegationRequest& request) {
  const Value* entry = nullptr;
  if (request.metadata.is_object()) {
    const auto found = request.metadata.find("targets");
    if (found != request.metadata.end()) entry = &*found;
  }
  if (entry == nullptr || entry->is_null() || (entry->is_array() && entry->empty())) {
    return {request.target_agent_id};
  }
  if (!entry->is_array()) {
    throw host::TypeError(
        fmt::format("delegation metadata 'targets' must be a list of agent ids, got {}",
                    host::type_name(*entry)));
  }
  std::vector<std::string> targets;
  targets.reserve(entry->size());
  for (const auto& target : *entry) {
    targets.push_back(target.is_string() ? target.get<std::string>() : host::str_form(target));
  }
  return targets;
}

}  // namespace korvel::organization::delegation::strategies::internal
