// What the providers/resilience/rate_limited_provider.hpp example leaves to the reader.
#pragma once

#include "../../../provider_names.hpp"
