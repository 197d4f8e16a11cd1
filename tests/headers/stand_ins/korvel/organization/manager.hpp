// What the organization/manager.hpp example leaves to the reader.
#pragma once

#include "../../organization_names.hpp"

inline std::shared_ptr<korvel::organization::OrganizationManager> manager;
