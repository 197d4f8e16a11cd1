#include "korvel/async/internal/context.hpp"

#include <atomic>

namespace korvel::async::internal {

namespace {

thread_local Context thread_context;
thread_local Context* current = nullptr;

}  // namespace

Context& current_context() noexcept { return current != nullptr ? *current : thread_context; }

ContextScope::ContextScope(Context& context) noexcept : previous_(current) { current = &context; }

ContextScope::~ContextScope() { current = previous_; }

const std::shared_ptr<const void>* find_value(const Context& context, std::uint64_t var) noexcept {
  if (!context) return nullptr;
  for (const ContextEntry& entry : *context) {
    if (entry.var == var) return &entry.value;
  }
  return nullptr;
}

Context with_value(const Context& context, std::uint64_t var, std::shared_ptr<const void> value) {
  auto map = context ? std::make_shared<ContextMap>(*context) : std::make_shared<ContextMap>();
  for (auto it = map->begin(); it != map->end(); ++it) {
    if (it->var != var) continue;
    if (value) {
      it->value = std::move(value);
    } else {
      map->erase(it);
    }
    return map;
  }
  if (value) map->push_back({var, std::move(value)});
  return map;
}

std::uint64_t next_context_var_id() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace korvel::async::internal
