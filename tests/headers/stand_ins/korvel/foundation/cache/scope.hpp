// What the foundation/cache/scope.hpp example leaves to the reader.
#pragma once

#include "korvel/foundation/cache/policy.hpp"
