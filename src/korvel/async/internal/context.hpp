// Storage behind ContextVar: an immutable map from variable id to value, shared copy-on-write.
//
// Each task owns one Context; so does each thread for code that runs outside any task. Spawning
// a task or handing work to a worker thread copies the pointer (cheap); `set` replaces the map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel::async::internal {

struct ContextEntry {
  std::uint64_t var;
  std::shared_ptr<const void> value;
};
using ContextMap = std::vector<ContextEntry>;  // few variables: a linear scan wins
using Context = std::shared_ptr<const ContextMap>;

// The context of what runs on this thread now: the running task's, or else the thread's own.
Context& current_context() noexcept;

// Identifies the current context: each task, each thread and each job handed to a worker has its
// own, never reused (a ContextVar token is valid only in the context it was made in).
std::uint64_t current_context_id() noexcept;

// A new context identity.
std::uint64_t next_context_id() noexcept;

// Makes `context`, identified by `id`, the current one for this object's lifetime.
class ContextScope {
 public:
  ContextScope(Context& context, std::uint64_t id) noexcept;
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Context* previous_;
  std::uint64_t previous_id_;
};

// The value of `var` in `context`, or nullptr when it has none.
const std::shared_ptr<const void>* find_value(const Context& context, std::uint64_t var) noexcept;

// Returns `context` with `var` set to `value` (or removed when `value` is null).
Context with_value(const Context& context, std::uint64_t var, std::shared_ptr<const void> value);

// A process-wide unique id for a new ContextVar.
std::uint64_t next_context_var_id() noexcept;

}  // namespace korvel::async::internal
