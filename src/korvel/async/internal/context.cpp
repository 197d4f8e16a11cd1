#include "korvel/async/internal/context.hpp"

#include <atomic>

namespace korvel::async::internal {

namespace {

thread_local Context thread_context;
thread_local Context* current = nullptr;
thread_local std::uint64_t thread_context_id = 0;  // assigned on first use
thread_local std::uint64_t current_id = 0;         // 0: the thread's own context

std::atomic<std::uint64_t> last_context_id{0};

}  // namespace

Context& current_context() noexcept { return current != nullptr ? *current : thread_context; }

std::uint64_t current_context_id() noexcept {
  if (current_id != 0) return current_id;
  if (thread_context_id == 0) thread_context_id = next_context_id();
  return thread_context_id;
}

std::uint64_t next_context_id() noexcept {
  return last_context_id.fetch_add(1, std::memory_order_relaxed) + 1;
}

ContextScope::ContextScope(Context& context, std::uint64_t id) noexcept
    : previous_(current), previous_id_(current_id) {
  current = &context;
  current_id = id;
}

ContextScope::~ContextScope() {
  current = previous_;
  current_id = previous_id_;
}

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
