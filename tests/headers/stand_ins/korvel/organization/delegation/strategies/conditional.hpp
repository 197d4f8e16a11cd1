// What the organization/delegation/strategies/conditional.hpp example leaves to the reader.
#pragma once

#include "../../../../organization_names.hpp"
