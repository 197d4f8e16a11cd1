// What the organization/interfaces/team.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::team::InMemoryTeamManager teams;
