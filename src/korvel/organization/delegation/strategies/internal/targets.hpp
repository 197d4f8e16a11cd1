// The target list of a fan-out delegation, shared by the sequential and parallel strategies.
#pragma once

#include <string>
#include <vector>

#include "korvel/organization/types/models.hpp"

namespace korvel::organization::delegation::strategies::internal {

// Metadata "targets" (a list; text entries as they are, others in their text form), or the
// request's own target when the entry is absent, null or an empty list. TypeError for any other
// kind of entry.
std::vector<std::string> targets_of(const types::DelegationRequest& request);

}  // namespace korvel::organization::delegation::strategies::internal
