#include "korvel/swarm/internal/exclusive_claims.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::internal {

namespace {

[[noreturn]] void refuse(const types::OrganizationDescriptor& organization,
                         std::string_view found) {
  throw host::TypeError(fmt::format(
      "metadata['exclusive_capabilities'] of organization {} must be a list of texts, {}",
      host::repr_string(organization.organization_id), found));
}

}  // namespace

std::set<std::string> exclusive_claims(const types::OrganizationDescriptor& organization) {
  std::set<std::string> claims;
  // Null metadata (a descriptor built in code without any) claims nothing.
  if (organization.metadata.is_null()) return claims;
  if (!organization.metadata.is_object()) {
    throw host::TypeError(fmt::format("metadata of organization {} must be a map, not {}",
                                      host::repr_string(organization.organization_id),
                                      host::type_name(organization.metadata)));
  }
  const Value* listed = host::find_key(organization.metadata, "exclusive_capabilities");
  if (!listed || listed->is_null()) return claims;
  if (!listed->is_array()) refuse(organization, fmt::format("not {}", host::type_name(*listed)));
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const Value& name = (*listed)[i];
    if (!name.is_string()) {
      refuse(organization, fmt::format("but item {} is {}", i, host::type_name(name)));
    }
    claims.insert(name.get<std::string>());
  }
  return claims;
}

}  // namespace korvel::swarm::internal
