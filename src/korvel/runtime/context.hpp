// The record that carries one request through the pipeline's stages.
//
// It holds the request's identity and tracing ids, the user's identity and permissions, the stage
// being run, the capability, provider, model and agent chosen, usage counters for the response,
// free-form extensions, the request's budget and cancellation token, the errors recorded on the
// way, and private secret references with the store that resolves them (values are never kept).
//
//   RuntimeContext context{.request_id = "r1", .trace_id = "t1",
//                          .user_permissions = {"chat.use"}};
//   context.register_secret("api_key", {.name = "vendor_key", .source = "vault"});
//   context.set_secret_store(store);
//   std::optional<std::string> key = co_await context.get_secret("api_key");
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/budget.hpp"
#include "korvel/runtime/cancellation.hpp"
#include "korvel/runtime/secrets.hpp"

namespace korvel::runtime {

namespace records {
// One entry of a context's error log (distinct from the `runtime::PipelineError` exception).
struct PipelineError {
  std::string stage{};
  std::string error_type{};
  std::string error_code{};
  std::string message{};
  bool retryable = false;
};
BOOST_DESCRIBE_STRUCT(PipelineError, (), (stage, error_type, error_code, message, retryable))
KORVEL_RECORD_EQUALITY(PipelineError)
}  // namespace records

struct RuntimeContext;

// The secret references of a context and the store that resolves them. Reached only through the
// context's secret operations, and left out of its text form.
class SecretBindings {
 private:
  friend struct RuntimeContext;
  host::TextHashMap<SecretRef> refs_;
  std::shared_ptr<SecretStore> store_;
};

struct RuntimeContext {
  std::string request_id{};
  std::string trace_id{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> user_id{};
  std::vector<std::string> user_roles{};
  std::vector<std::string> user_permissions{};
  Value user_metadata = Value::object();
  std::optional<std::string> current_stage{};
  std::int64_t stage_index = 0;
  std::optional<std::string> pipeline_id{};
  host::Timestamp started_at = host::now_utc();
  std::optional<std::string> capability_type{};
  std::optional<std::string> provider_name{};
  std::optional<std::string> model_name{};
  std::optional<std::string> agent_name{};
  std::int64_t tokens_input = 0;
  std::int64_t tokens_output = 0;
  double total_cost = 0.0;
  double latency_ms = 0.0;
  Value extensions = Value::object();
  // Shared so the caller that prepared a token can cancel the run through it.
  std::shared_ptr<CancellationToken> cancellation_token{};
  std::optional<ExecutionBudget> budget{};
  std::vector<records::PipelineError> errors{};
  std::int64_t retry_count = 0;
  // The request the pipeline runs, attached by the executor at the start of each run.
  std::optional<core::Request> request{};
  SecretBindings secrets{};

  // Stores `ref` under `name`, replacing an earlier one.
  void register_secret(const std::string& name, SecretRef ref);
  void set_secret_store(std::shared_ptr<SecretStore> store);
  // Resolves the reference registered under `name` through the store, anew on every call.
  // SecretNotFoundError for an unregistered name (tested first), then
  // SecretStoreNotConfiguredError without a store; the store's own failures pass.
  async::Task<std::optional<std::string>> get_secret(std::string name);

  // Appends an error-log entry: the error's class name, its code ("UNKNOWN" when it has none)
  // and its text.
  void record_error(const std::string& stage, const std::exception_ptr& error,
                    bool retryable = false);

  // Exact text match against `user_permissions`; "*" grants everything.
  bool has_permission(const std::string& permission) const;
  // Every one of `permissions` (true for an empty list).
  bool has_permissions(const std::vector<std::string>& permissions) const;
};
// The text form lists the public fields only: never the secret references or the store.
BOOST_DESCRIBE_STRUCT(RuntimeContext, (),
                      (request_id, trace_id, conversation_id, session_id, user_id, user_roles,
                       user_permissions, user_metadata, current_stage, stage_index, pipeline_id,
                       started_at, capability_type, provider_name, model_name, agent_name,
                       tokens_input, tokens_output, total_cost, latency_ms, extensions,
                       cancellation_token, budget, errors, retry_count))

// The code, text and class name of any error, as the pipeline reports it: `code` is absent for
// an error outside the KorvelError family.
struct ErrorDescription {
  std::optional<std::string> code;
  std::string message;
  std::string type;
};
ErrorDescription describe_error(const std::exception_ptr& error);

}  // namespace korvel::runtime
