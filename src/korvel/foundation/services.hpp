// Bundles of default foundation services for host code.
//
// One `RuntimeServices{}` is a complete, independent set: a circuit breaker, a retry policy, a
// time-out policy, an in-process cache and a health monitor, each built afresh for its own
// record. Services given at construction or assigned later are held themselves (shared), so one
// service may serve several bundles. Bundles start, stop and forward nothing.
//
//   auto shared_cache = std::make_shared<CacheServices>();
//   RuntimeServices first{.cache = shared_cache};
//   RuntimeServices second{.cache = shared_cache};   // both see the same entries
//   first.resilience->circuit_breaker->record_failure();
#pragma once

#include <memory>

#include "korvel/foundation/cache/memory.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/foundation/health/monitor.hpp"
#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/foundation/resilience/fallback_executor.hpp"
#include "korvel/foundation/resilience/retry.hpp"
#include "korvel/foundation/resilience/timeout.hpp"

namespace korvel::foundation {

struct ResilienceServices {
  std::shared_ptr<resilience::CircuitBreaker> circuit_breaker =
      std::make_shared<resilience::CircuitBreaker>();
  std::shared_ptr<resilience::RetryPolicy> retry_policy =
      std::make_shared<resilience::RetryPolicy>();
  std::shared_ptr<resilience::TimeoutPolicy> timeout =
      std::make_shared<resilience::TimeoutPolicy>();
  // Built from a list of steps, which no default can supply; absent until the host sets one.
  std::shared_ptr<resilience::FallbackExecutor<>> fallback_executor{};
};

struct CacheServices {
  std::shared_ptr<cache::CacheProvider> provider = std::make_shared<cache::MemoryCache>();
};

struct HealthServices {
  std::shared_ptr<health::HealthMonitor> monitor = std::make_shared<health::HealthMonitor>();
};

struct RuntimeServices {
  std::shared_ptr<ResilienceServices> resilience = std::make_shared<ResilienceServices>();
  std::shared_ptr<CacheServices> cache = std::make_shared<CacheServices>();
  std::shared_ptr<HealthServices> health = std::make_shared<HealthServices>();
};

}  // namespace korvel::foundation
