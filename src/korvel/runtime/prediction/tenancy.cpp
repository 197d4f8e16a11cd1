#include "korvel/runtime/prediction/tenancy.hpp"

#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

std::string resolve_tenant(const std::optional<std::string>& tenant) {
  std::string resolved = knowledge::resolve_tenant(tenant);
  require_storable_text("tenant", resolved,
                        "it is the namespace column every prediction row is filed under, so a "
                        "value no UTF-8 store can encode is a namespace the in-memory store keeps "
                        "and the durable one refuses the whole write for");
  return resolved;
}

}  // namespace korvel::runtime::prediction
