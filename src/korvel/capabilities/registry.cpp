#include "korvel/capabilities/registry.hpp"

#include <fmt/format.h>

#include "korvel/capabilities/errors.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::capabilities {

void CapabilityRegistry::register_(DescriptorPtr descriptor, ListPtr implementations,
                                   StrategyPtr strategy) {
  const std::string name = descriptor->name;
  Value names = Value::array();
  for (const auto& entry : *implementations) names.push_back(entry->name);
  capabilities_.insert_or_assign(name, std::move(descriptor));
  implementations_.insert_or_assign(name, std::move(implementations));
  if (strategy) strategies_.insert_or_assign(name, std::move(strategy));
  emit("capability.registered", {{"capability_name", name}, {"implementations", std::move(names)}});
}

const CapabilityRegistry::DescriptorPtr& CapabilityRegistry::descriptor_of(
    const std::string& name) const {
  if (const auto* descriptor = capabilities_.get(name)) return *descriptor;
  throw CapabilityNotFoundError(name);
}

const CapabilityRegistry::DescriptorPtr& CapabilityRegistry::get(const std::string& name) const {
  return descriptor_of(name);
}

const CapabilityRegistry::ListPtr& CapabilityRegistry::get_implementations(
    const std::string& name) const {
  if (const auto* list = implementations_.get(name)) return *list;
  throw CapabilityNotFoundError(name);
}

std::vector<std::string> CapabilityRegistry::list() const { return capabilities_.keys(); }

namespace {
// Strategies hold no state, so one default serves every resolution.
const std::shared_ptr<ResolutionStrategy> default_strategy = std::make_shared<PriorityStrategy>();
}  // namespace

async::Task<CapabilityResult> CapabilityRegistry::resolve(std::string name, std::any context,
                                                          StrategyPtr strategy) {
  const double started_ms = host::monotonic_ms();
  DescriptorPtr descriptor = descriptor_of(name);
  if (descriptor->disabled) throw CapabilityDisabledError(name);

  static const ImplementationList kNone;
  const auto* stored = implementations_.get(name);
  const ImplementationList& entries = stored ? **stored : kNone;
  if (entries.empty()) throw NoImplementationError(name);

  ImplementationList available;
  for (const auto& entry : entries)
    if (entry->enabled && entry->health.status != HealthState::UNHEALTHY)
      available.push_back(entry);
  if (available.empty()) {
    std::vector<std::string> attempted;
    for (const auto& entry : entries) attempted.push_back(entry->name);
    throw NoImplementationError(name, std::move(attempted));
  }

  if (!strategy) {
    if (const auto* kept = strategies_.get(name))
      strategy = *kept;
    else
      strategy = default_strategy;
  }
  const auto alternatives = static_cast<std::int64_t>(available.size()) - 1;
  EntryPtr selected = co_await strategy->select(std::move(available), std::move(context));
  const double elapsed_ms = host::monotonic_ms() - started_ms;
  const std::string strategy_name(strategy->name());

  // Resolution lies on every request's path: build the announcement only for listeners.
  if (!event_handlers_.empty())
    emit("capability.resolved", {{"capability_name", name},
                                 {"selected_implementation", selected->name},
                                 {"resolution_strategy", strategy_name},
                                 {"alternatives_count", alternatives},
                                 {"resolution_time_ms", elapsed_ms}});
  co_return CapabilityResult{
      .implementation = std::move(selected),
      .capability = std::move(descriptor),
      .metadata = map_of({{"resolution_time_ms", elapsed_ms}, {"strategy", strategy_name}})};
}

void CapabilityRegistry::disable(const std::string& name) {
  descriptor_of(name)->disable();
  emit("capability.disabled", {{"capability_name", name}});
}

void CapabilityRegistry::enable(const std::string& name) {
  descriptor_of(name)->enable();
  emit("capability.enabled", {{"capability_name", name}});
}

void CapabilityRegistry::unregister(const std::string& name) {
  if (!capabilities_.contains(name)) return;
  capabilities_.erase(name);
  implementations_.erase(name);
  strategies_.erase(name);
  emit("capability.unregistered", {{"capability_name", name}});
}

void CapabilityRegistry::set_strategy(const std::string& name, StrategyPtr strategy) {
  descriptor_of(name);
  const std::string strategy_name(strategy->name());
  strategies_.insert_or_assign(name, std::move(strategy));
  emit("capability.strategy_changed", {{"capability_name", name}, {"new_strategy", strategy_name}});
}

void CapabilityRegistry::on_event(Listener handler) {
  event_handlers_.push_back(std::move(handler));
}

void CapabilityRegistry::emit(const std::string& event_type, Value data) {
  // By position over the live list: a listener added during the walk is reached in it. A
  // listener's failure must not stop the others or the operation, but it is reported.
  for (std::size_t i = 0; i < event_handlers_.size(); ++i) {
    Listener handler = event_handlers_[i];
    try {
      handler(event_type, data);
    } catch (const std::exception& e) {
      logging::get_named_logger("korvel.capabilities.registry")
          ->warning(fmt::format("capability listener failed on {}: {}", event_type, e.what()));
    }
  }
}

}  // namespace korvel::capabilities
