// What the organization/interfaces/policy.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::policy::InMemoryOrganizationPolicyManager policies;
