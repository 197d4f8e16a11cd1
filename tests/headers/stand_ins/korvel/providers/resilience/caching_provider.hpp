// What the providers/resilience/caching_provider.hpp example leaves to the reader.
#pragma once

#include "../../../provider_names.hpp"
