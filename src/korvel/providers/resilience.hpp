// The resilience wrappers: each is an `LLMProvider` over other providers, so they nest in any
// order around a vendor provider.
//
//   auto model = std::make_shared<CachingProvider>(
//       std::make_shared<RateLimitedProvider>(
//           std::make_shared<FallbackProvider>(std::vector{primary, backup}), 0.2));
#pragma once

#include "korvel/providers/resilience/caching_provider.hpp"
#include "korvel/providers/resilience/fallback_provider.hpp"
#include "korvel/providers/resilience/rate_limited_provider.hpp"
