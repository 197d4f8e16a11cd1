// `ToolRuntime`: executes tool calls through the providers of its provider registry.
//
// One call: the middleware chain (when it holds any middleware) wraps provider resolution (a
// pinned provider by name, else the first by ascending priority whose `has_tool` answers true),
// the permission check of the context's `user_permissions`, the validators in order, the attempt
// loop (the tool's circuit breaker, a time-out per attempt, retries with growing waits) and the
// result transformers. A call refused before execution raises its coded tool error (not found,
// provider mismatch, permission denied, validation); every execution, successful or not, is
// answered as a `ToolRuntimeResult` whose failed `error_code` is the error's class name.
// A cancel of the calling task is never caught, retried or counted. A CancelledError that a
// provider's execution raises of its own while nothing cancelled the caller is the call's failure,
// not tried again (the tool's work may have reached the other side before it), answered as
// ToolExecutionError whose reason is its message, or "CancelledError" when it has none.
//
// Around it: `discover` (filters the catalogue of every healthy provider and, with a search
// text, ranks it by BM25), `list_tools`, `describe`, and `execute_batch` (concurrent calls under
// the policy's concurrency bound and cost budget; every refusal inside a batch becomes that
// call's failed result). Loop-thread only; takes no lock.
//
//   auto registry = std::make_shared<ToolRegistry>();
//   registry->register_("calc", tool_class<builtin::CalculatorTool>());
//   ToolRuntime runtime;
//   runtime.provider_registry().register_(std::make_shared<RegistryProvider>(registry));
//   ToolRuntimeResult r = co_await runtime.execute(call, context);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/semaphore.hpp"
#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/tools/context.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/permissions.hpp"
#include "korvel/tools/policy.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/validators.hpp"

namespace korvel::tools {

// Collaborators of a runtime; each absent one is replaced by a new default (no middleware).
struct ToolRuntimeOptions {
  std::shared_ptr<ToolProviderRegistry> provider_registry{};
  // Held for the owner; tools are reached only through providers.
  std::shared_ptr<ToolRegistry> tool_registry{};
  std::shared_ptr<PermissionChecker> permission_checker{};
  std::shared_ptr<ToolExecutionPolicy> policy{};
  std::vector<std::shared_ptr<ToolValidator>> validators{};
  std::vector<std::shared_ptr<ResultTransformer>> transformers{};
  std::shared_ptr<middleware::MiddlewarePipeline> middleware{};
};

struct ExecuteOptions {
  // Pins the call to the provider registered under this name (no fallback to others).
  std::optional<std::string> provider{};
};

struct ListToolsOptions {
  std::optional<ToolCategory> category{};
  std::optional<std::string> provider{};
  bool enabled = true;
};

class ToolRuntime {
 public:
  explicit ToolRuntime(ToolRuntimeOptions options = {});

  // Providers are added to a runtime through this registry; each call reads it anew.
  ToolProviderRegistry& provider_registry() { return *provider_registry_; }
  const std::shared_ptr<ToolRegistry>& tool_registry() const { return tool_registry_; }
  ToolExecutionPolicy& policy() { return *policy_; }

  // Runs one call. Raises ToolNotFoundError, ToolProviderMismatchError,
  // ToolPermissionDeniedError, ToolValidationError, errors of providers' `has_tool`/`describe`,
  // of validators and of transformers, and TypeError when a middleware answers something other
  // than a result; answers every failure of the execution itself as a failed result.
  async::Task<ToolRuntimeResult> execute(core::ToolCall tool_call, ToolContextPtr context,
                                         ExecuteOptions options = {});

  // Runs every call concurrently (at most `max_concurrent` at a time when the policy sets a
  // bound of 1 or more), one result per call at its position. With a `budget_limit`, calls are
  // costed first, in order, by their descriptor's `capabilities.cost_per_invocation`; a call
  // that would take the running total strictly over the limit is answered with a failed result
  // ("ToolBudgetExceededError") and not run. A refusal of an admitted call (not found,
  // permission, validation...) becomes that call's failed result.
  async::Task<std::vector<ToolRuntimeResult>> execute_batch(std::vector<core::ToolCall> tool_calls,
                                                            ToolContextPtr context);

  // The descriptors of every healthy provider in priority order, filtered by `name`,
  // `category`, `provider` (empty texts filter nothing) and `enabled`, then ranked by
  // `search_text` (BM25, cut to `top_k`) when given. Raises ValueError for a query with `tags`
  // or `capabilities` (not honoured) and for a search text without words.
  async::Task<std::vector<ToolDescriptor>> discover(ToolDiscoveryQuery query);
  // `discover` with these filters and nothing ranked.
  async::Task<std::vector<ToolDescriptor>> list_tools(ListToolsOptions options = {});
  // The descriptor an unpinned call of `name` would use, or nothing when no provider has it.
  async::Task<std::optional<ToolDescriptor>> describe(std::string name);

 private:
  // `execute` through the middleware chain.
  async::Task<ToolRuntimeResult> execute_through_middleware(core::ToolCall tool_call,
                                                            ToolContextPtr context,
                                                            std::optional<std::string> provider);
  // The middleware chain's innermost handler: a coroutine of its own, since the capturing
  // lambda that calls it must not be one.
  static async::Task<std::any> run_handled(ToolRuntime* self, std::any request,
                                           ToolContextPtr context,
                                           std::optional<std::string> provider);
  async::Task<ToolRuntimeResult> execute_impl(core::ToolCall tool_call, ToolContextPtr context,
                                              std::optional<std::string> provider_name);
  // The provider that serves `name`: the one registered as `provider_name` when given (else
  // ToolProviderMismatchError), or the first by priority whose `has_tool` says yes (else
  // ToolNotFoundError). Its descriptor is asked for by the caller, so it travels no further.
  async::Task<ToolProviderPtr> find_provider(std::string name,
                                             std::optional<std::string> provider_name);
  void check_permissions(const ToolDescriptor& descriptor, const ToolContextPtr& context) const;
  // `validate` and `execute_with_policy` are awaited at once by `execute_impl`, whose frame holds
  // what their references name: the shared pointers travel without being counted.
  async::Task<void> validate(const core::ToolCall& tool_call, const ToolDescriptor& descriptor,
                             const ToolContextPtr& context);
  CircuitBreaker& breaker_for(const std::string& name);
  async::Task<Value> execute_with_policy(const core::ToolCall& tool_call,
                                         const ToolProviderPtr& provider,
                                         const ToolContextPtr& context);
  Value transform_result(Value result, const ToolDescriptor& descriptor,
                         const ToolContextPtr& context) const;
  async::Task<ToolRuntimeResult> run_admitted(core::ToolCall tool_call, ToolContextPtr context,
                                              std::shared_ptr<async::Semaphore> slots);

  std::shared_ptr<ToolProviderRegistry> provider_registry_;
  std::shared_ptr<ToolRegistry> tool_registry_;
  std::shared_ptr<PermissionChecker> permission_checker_;
  std::shared_ptr<ToolExecutionPolicy> policy_;
  std::vector<std::shared_ptr<ToolValidator>> validators_;
  std::vector<std::shared_ptr<ResultTransformer>> transformers_;
  std::shared_ptr<middleware::MiddlewarePipeline> middleware_;
  host::TextHashMap<std::unique_ptr<CircuitBreaker>> breakers_;
};

}  // namespace korvel::tools
