#include "korvel/logging/internal/configuration.hpp"

namespace korvel::logging::internal {

namespace {

// Never destroyed, so Loggers stay usable while other statics are torn down.
using Slot = std::atomic<std::shared_ptr<const Configuration>>;

Slot& current() {
  static auto* slot = new Slot;
  return *slot;
}

Slot& capture() {
  static auto* slot = new Slot;
  return *slot;
}

}  // namespace

void install(std::shared_ptr<const Configuration> configuration) {
  current().store(std::move(configuration));
}

void set_override(std::shared_ptr<const Configuration> configuration) {
  capture().store(std::move(configuration));
}

std::shared_ptr<const Configuration> override_configuration() { return capture().load(); }

std::shared_ptr<const Configuration> resolve(Binding& binding) {
  if (auto captured = capture().load()) return captured;
  if (auto bound = binding.bound.load()) return bound;
  auto now = current().load();
  if (!now) return default_configuration();
  if (!now->cache_on_first_use) return now;
  std::shared_ptr<const Configuration> expected;
  // Two threads binding at once agree on whichever came first.
  if (binding.bound.compare_exchange_strong(expected, now)) return now;
  return expected;
}

}  // namespace korvel::logging::internal
