// What the foundation/cache/policy.hpp example leaves to the reader.
#pragma once

#include "korvel/foundation/cache/keys.hpp"
