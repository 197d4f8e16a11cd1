// Strategies that pick one implementation of a capability among the registry's candidates.
//
// Every strategy sorts stably, so among entries with the best key the earliest in the given order
// wins. `select` returns one of the given entries itself and never changes the list. The `context`
// is whatever the resolve call was given; no built-in strategy reads it.
//
//   registry.set_strategy("chat", std::make_shared<CompositeStrategy>());
//   auto entry = co_await LatencyStrategy{}.select(candidates, {});
#pragma once

#include <any>
#include <map>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/capabilities/implementation.hpp"

namespace korvel::capabilities {

class ResolutionStrategy {
 public:
  virtual ~ResolutionStrategy() = default;
  // One of `implementations`. The built-in sorting strategies raise IndexError on an empty list.
  virtual async::Task<EntryPtr> select(ImplementationList implementations, std::any context) = 0;
  virtual std::string_view name() const = 0;
};

// Lowest `priority` number.
class PriorityStrategy : public ResolutionStrategy {
 public:
  async::Task<EntryPtr> select(ImplementationList implementations, std::any context) override;
  std::string_view name() const override { return "priority"; }
};

// Highest `health_score` among the HEALTHY entries, else among the DEGRADED ones; raises
// NoImplementationError (capability "unknown", every given name attempted) when there are none.
class HealthStrategy : public ResolutionStrategy {
 public:
  async::Task<EntryPtr> select(ImplementationList implementations, std::any context) override;
  std::string_view name() const override { return "health"; }
};

// Lowest `cost_per_token`.
class CostStrategy : public ResolutionStrategy {
 public:
  async::Task<EntryPtr> select(ImplementationList implementations, std::any context) override;
  std::string_view name() const override { return "cost"; }
};

// Lowest `avg_latency_ms`.
class LatencyStrategy : public ResolutionStrategy {
 public:
  async::Task<EntryPtr> select(ImplementationList implementations, std::any context) override;
  std::string_view name() const override { return "latency"; }
};

// Highest weighted score over priority, health, cost and latency (see `calculate_score`).
class CompositeStrategy : public ResolutionStrategy {
 public:
  using Weights = std::map<std::string, double>;

  // An empty map means the defaults: priority 0.3, health 0.3, cost 0.2, latency 0.2. A given map
  // is used as is, so it must hold all four keys.
  explicit CompositeStrategy(Weights weights = {});

  async::Task<EntryPtr> select(ImplementationList implementations, std::any context) override;
  std::string_view name() const override { return "composite"; }

  // w.priority·(1 − priority/100) + w.health·health_score + w.cost·(1 − min(cost/0.001, 1))
  // + w.latency·(1 − min(latency/1000, 1)). Raises KeyError for the first missing weight.
  virtual double calculate_score(const ImplementationEntry& impl) const;

 private:
  Weights weights_;
};

}  // namespace korvel::capabilities
