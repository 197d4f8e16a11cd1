// One shared circuit breaker per named concern.
//
// Every part of the system that guards the same dependency asks the registry for the breaker of
// that concern ("retrieval.hybrid", say) and so shares its books. A breaker is created on first
// request, optionally from a config, and lives on until `reset` forgets it.
//
//   korvel::foundation::resilience::CircuitBreakerRegistry registry;
//   auto breaker = registry.get("retrieval.hybrid");          // defaults
//   auto strict = registry.get("search", {{.failure_threshold = 1}});
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/host/ordered_map.hpp"

namespace korvel::foundation::resilience {

// Creates and shares breakers by concern name, in creation order. Raises nothing.
class CircuitBreakerRegistry {
 public:
  using BreakerMap = OrderedMap<std::string, std::shared_ptr<CircuitBreaker>>;

  // The breaker of `concern`, created from `config` (or the defaults) when the concern has none
  // yet. Once a concern has a breaker, a different `config` is ignored.
  std::shared_ptr<CircuitBreaker> get(const std::string& concern,
                                      std::optional<CircuitBreakerConfig> config = std::nullopt);
  // A new map of the current entries; its breakers are the registry's own objects.
  BreakerMap get_all() const { return breakers_; }
  // Forgets the breaker of `concern`, or every breaker when no concern is given. Holders of a
  // forgotten breaker keep it with its state; the next `get` creates a new CLOSED one.
  void reset(const std::optional<std::string>& concern = std::nullopt);
  bool has(const std::string& concern) const { return breakers_.contains(concern); }

 private:
  BreakerMap breakers_;
};

}  // namespace korvel::foundation::resilience
