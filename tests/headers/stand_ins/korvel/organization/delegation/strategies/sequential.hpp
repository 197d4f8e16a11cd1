// What the organization/delegation/strategies/sequential.hpp example leaves to the reader.
#pragma once

#include "../../../../organization_names.hpp"
