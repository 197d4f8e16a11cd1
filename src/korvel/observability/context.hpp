// The correlation context current in a task: trace, span, request, conversation and session ids.
//
// `observability_context` opens a scope in which a new context is current in the calling task
// (and in tasks it spawns from then on); leaving the scope, normally or by an error, makes the
// previous context current again. `get_current_context` reads it, e.g. to stamp log records.
//
//   {
//     auto scope = observability_context({.request_id = request.id});
//     auto ctx = get_current_context();       // scope.context(): new trace and span ids
//     co_await handle(request);                // everything awaited here sees ctx
//   }                                          // previous context restored
#pragma once

#include <boost/describe.hpp>

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/context_var.hpp"

namespace korvel::observability {

// One correlation record. Shared, not copied: every reader in the scope sees the same record.
struct ObservabilityContext {
  std::string trace_id{};
  std::string span_id{};
  std::optional<std::string> request_id{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};

  bool operator==(const ObservabilityContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(ObservabilityContext, (),
                      (trace_id, span_id, request_id, conversation_id, session_id))

// The ids a scope is opened with; none is validated.
struct ObservabilityContextOptions {
  // Kept when given and not empty; otherwise a new trace id (nested scopes do not inherit one).
  std::optional<std::string> trace_id{};
  std::optional<std::string> request_id{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};
};

// A scope in which one context is current. Enter and leave it in the same task.
class ObservabilityScope {
 public:
  explicit ObservabilityScope(ObservabilityContextOptions options = {});
  // Restores exactly the value current before the scope, whatever was set inside it.
  ~ObservabilityScope();
  ObservabilityScope(const ObservabilityScope&) = delete;
  ObservabilityScope& operator=(const ObservabilityScope&) = delete;

  // The context this scope made current (always a new span id).
  const std::shared_ptr<ObservabilityContext>& context() const noexcept { return context_; }

 private:
  std::shared_ptr<ObservabilityContext> context_;
  async::ContextVar<std::shared_ptr<ObservabilityContext>>::Token token_;
};

// Opens a scope: `auto scope = observability_context({.request_id = id});`.
[[nodiscard]] inline ObservabilityScope observability_context(
    ObservabilityContextOptions options = {}) {
  return ObservabilityScope(std::move(options));
}

// The context current in the calling task, or null outside any scope.
std::shared_ptr<ObservabilityContext> get_current_context();

}  // namespace korvel::observability
