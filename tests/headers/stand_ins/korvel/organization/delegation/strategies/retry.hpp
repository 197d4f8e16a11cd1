// What the organization/delegation/strategies/retry.hpp example leaves to the reader.
#pragma once

#include "../../../../organization_names.hpp"
