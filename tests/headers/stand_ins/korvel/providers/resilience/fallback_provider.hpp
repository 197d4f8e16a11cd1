// What the providers/resilience/fallback_provider.hpp example leaves to the reader.
#pragma once

#include "../../../provider_names.hpp"
