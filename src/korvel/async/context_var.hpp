// `ContextVar<T>`: a task-local variable.
//
// Every task has its own values; a spawned task starts with a copy of its spawner's values, and
// `to_thread` carries them to the worker. Code outside any task sees its thread's own values.
//
//   korvel::async::ContextVar<std::string> request_id("request_id", "-");
//
//   auto token = request_id.set("r-42");
//   co_await handle_request();       // sees "r-42", and so do the tasks it spawns
//   request_id.reset(token);         // back to what it was before set()
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/internal/context.hpp"

namespace korvel::async {

namespace internal {

struct TokenState {
  std::uint64_t var;
  std::uint64_t context;                 // the identity of the context the value was set in
  std::shared_ptr<const void> previous;  // null: the variable had no value
  bool used = false;
};

// Sets `var` in the current context and returns what reset() needs to undo it.
std::shared_ptr<TokenState> set_context_value(std::uint64_t var, std::shared_ptr<const void> value);
// Undoes the set() behind `token` for variable `var` (named `name` in errors).
void reset_context_value(std::uint64_t var, const std::string& name, TokenState& token);
[[noreturn]] void throw_no_value(const std::string& name);

}  // namespace internal

template <class T>
class ContextVar {
 public:
  // The result of set(), for reset(). Copies refer to the same set() and are used up together.
  class Token {
   public:
    // The value the variable had before the set(), if any.
    std::optional<T> old_value() const {
      if (!state_->previous) return std::nullopt;
      return *static_cast<const T*>(state_->previous.get());
    }

   private:
    friend class ContextVar;
    explicit Token(std::shared_ptr<internal::TokenState> state) noexcept
        : state_(std::move(state)) {}
    std::shared_ptr<internal::TokenState> state_;
  };

  // A variable without a default: get() raises LookupError until it is set.
  explicit ContextVar(std::string name) : name_(std::move(name)) {}
  ContextVar(std::string name, T default_value)
      : name_(std::move(name)), default_(std::move(default_value)) {}
  ContextVar(const ContextVar&) = delete;
  ContextVar& operator=(const ContextVar&) = delete;

  const std::string& name() const noexcept { return name_; }

  // The value in the current context, else the variable's default; raises LookupError when it
  // has neither.
  T get() const {
    if (const T* value = find()) return *value;
    if (default_) return *default_;
    internal::throw_no_value(name_);
  }
  // The value in the current context, else `fallback` (the variable's default is not consulted).
  T get(T fallback) const {
    if (const T* value = find()) return *value;
    return fallback;
  }

  // Sets the value in the current context (the running task's, or the thread's).
  Token set(T value) {
    return Token(internal::set_context_value(id_, std::make_shared<const T>(std::move(value))));
  }
  // Restores the value from before the set() that returned `token`. Raises ValueError when the
  // token belongs to another variable or was made in another context, RuntimeError when it was
  // used already.
  void reset(const Token& token) { internal::reset_context_value(id_, name_, *token.state_); }

 private:
  const T* find() const noexcept {
    const auto* value = internal::find_value(internal::current_context(), id_);
    return value != nullptr ? static_cast<const T*>(value->get()) : nullptr;
  }

  std::uint64_t id_ = internal::next_context_var_id();
  std::string name_;
  std::optional<T> default_;
};

}  // namespace korvel::async
