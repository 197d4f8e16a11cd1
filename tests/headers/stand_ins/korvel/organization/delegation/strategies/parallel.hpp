// What the organization/delegation/strategies/parallel.hpp example leaves to the reader.
#pragma once

#include "../../../../organization_names.hpp"
