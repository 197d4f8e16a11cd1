#include "korvel/capabilities/strategy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "korvel/capabilities/errors.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::capabilities {

namespace {

template <class Key>
EntryPtr lowest_by(const ImplementationList& implementations, Key key) {
  if (implementations.empty()) throw IndexError("list index out of range");
  // min_element keeps the first of equal keys, as a stable ascending sort would.
  return *std::min_element(implementations.begin(), implementations.end(),
                           [&](const EntryPtr& a, const EntryPtr& b) { return key(*a) < key(*b); });
}

double weight(const CompositeStrategy::Weights& weights, const std::string& key) {
  auto it = weights.find(key);
  if (it == weights.end()) throw KeyError(host::repr_string(key));
  return it->second;
}

}  // namespace

async::Task<EntryPtr> PriorityStrategy::select(ImplementationList implementations, std::any) {
  co_return lowest_by(implementations, [](const ImplementationEntry& e) { return e.priority; });
}

async::Task<EntryPtr> CostStrategy::select(ImplementationList implementations, std::any) {
  co_return lowest_by(implementations,
                      [](const ImplementationEntry& e) { return e.cost_per_token; });
}

async::Task<EntryPtr> LatencyStrategy::select(ImplementationList implementations, std::any) {
  co_return lowest_by(implementations,
                      [](const ImplementationEntry& e) { return e.avg_latency_ms; });
}

async::Task<EntryPtr> HealthStrategy::select(ImplementationList implementations, std::any) {
  ImplementationList taken;
  for (HealthState wanted : {HealthState::HEALTHY, HealthState::DEGRADED}) {
    for (const auto& entry : implementations)
      if (entry->health.status == wanted) taken.push_back(entry);
    if (!taken.empty()) break;
  }
  if (taken.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : implementations) names.push_back(entry->name);
    throw NoImplementationError("unknown", std::move(names));
  }
  // The first of equal scores wins, as a stable descending sort would.
  EntryPtr best = taken.front();
  for (const auto& entry : taken)
    if (entry->health.health_score > best->health.health_score) best = entry;
  co_return best;
}

CompositeStrategy::CompositeStrategy(Weights weights) : weights_(std::move(weights)) {
  if (weights_.empty())
    weights_ = {{"priority", 0.3}, {"health", 0.3}, {"cost", 0.2}, {"latency", 0.2}};
}

double CompositeStrategy::calculate_score(const ImplementationEntry& impl) const {
  double score = 0.0;
  score += weight(weights_, "priority") * (1 - static_cast<double>(impl.priority) / 100);
  score += weight(weights_, "health") * impl.health.health_score;
  score += weight(weights_, "cost") * (1 - std::min(impl.cost_per_token / 0.001, 1.0));
  const double latency_ratio = std::min(impl.avg_latency_ms / 1000, 1.0);
  score += weight(weights_, "latency") * (1 - latency_ratio);
  return score;
}

async::Task<EntryPtr> CompositeStrategy::select(ImplementationList implementations, std::any) {
  if (implementations.empty()) throw IndexError("list index out of range");
  EntryPtr best;
  double best_score = 0.0;
  for (const auto& entry : implementations) {
    const double score = calculate_score(*entry);
    if (!best || score > best_score) {
      best = entry;
      best_score = score;
    }
  }
  co_return best;
}

}  // namespace korvel::capabilities
