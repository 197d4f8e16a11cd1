// The capabilities an organization claims for itself alone: the list of texts under its
// metadata "exclusive_capabilities". The registry refuses a descriptor whose entry is anything
// else, so detection never meets one it cannot read.
#pragma once

#include <set>
#include <string>

#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::internal {

// The claimed names as a set; empty when the metadata is null or the entry absent or null.
// TypeError naming the organization and the field when the metadata is no map or the entry no
// list of texts.
std::set<std::string> exclusive_claims(const types::OrganizationDescriptor& organization);

}  // namespace korvel::swarm::internal
