#include "korvel/logging/internal/configuration.hpp"

#include <mutex>

namespace korvel::logging::internal {

namespace {

std::mutex& keep_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Every configuration ever installed; never destroyed, since bound Loggers point into it.
std::vector<std::shared_ptr<const Configuration>>& kept() {
  static auto* configurations = new std::vector<std::shared_ptr<const Configuration>>;
  return *configurations;
}

std::atomic<const Configuration*> current{nullptr};
std::atomic<const Configuration*> capture{nullptr};

}  // namespace

void install(std::shared_ptr<const Configuration> configuration) {
  const Configuration* raw = configuration.get();
  {
    std::lock_guard lock(keep_mutex());
    kept().push_back(std::move(configuration));
  }
  current.store(raw, std::memory_order_release);
}

void set_override(const Configuration* configuration) {
  capture.store(configuration, std::memory_order_release);
}

const Configuration* override_configuration() { return capture.load(std::memory_order_acquire); }

const Configuration& resolve(Binding& binding) {
  if (const Configuration* captured = capture.load(std::memory_order_acquire)) return *captured;
  if (const Configuration* bound = binding.bound.load(std::memory_order_acquire)) return *bound;
  const Configuration* now = current.load(std::memory_order_acquire);
  if (now == nullptr) return default_configuration();
  if (!now->cache_on_first_use) return *now;
  const Configuration* expected = nullptr;
  // Two threads binding at once agree on whichever came first.
  binding.bound.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
  return *binding.bound.load(std::memory_order_acquire);
}

}  // namespace korvel::logging::internal
