// What the organization/interfaces/responsibility.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline korvel::organization::responsibility::InMemoryResponsibilityManager responsibilities;
