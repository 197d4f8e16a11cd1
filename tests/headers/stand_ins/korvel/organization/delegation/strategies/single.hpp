// What the organization/delegation/strategies/single.hpp example leaves to the reader.
#pragma once

#include "../../../../organization_names.hpp"
