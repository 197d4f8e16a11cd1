// Settings of the request pipeline.
//
// The executor reads the budget settings (each request's ExecutionBudget) and the pipeline
// time-out at every request; the other settings are held for hosts.
//
//   RuntimePolicy policy;
//   policy.timeout.pipeline_timeout_ms = 5000;
//   auto pipeline = build_pipeline(registry, std::make_shared<RuntimePolicy>(policy));
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime {

// Retry settings of the pipeline (distinct from the foundation's and the tools' retry policies).
struct RetryPolicy {
  std::int64_t max_retries = 3;
  std::string backoff_strategy = "exponential";
  double base_delay_ms = 1000.0;
  double max_delay_ms = 30000.0;
  std::vector<std::string> retryable_errors = {"PROVIDER_TIMEOUT", "PROVIDER_RATE_LIMIT",
                                               "CONNECTION_ERROR"};

  // "linear": base × attempt; "exponential": base × 2^(attempt − 1); anything else: base. Capped
  // at `max_delay_ms`.
  double get_delay(std::int64_t attempt) const;
};
BOOST_DESCRIBE_STRUCT(RetryPolicy, (),
                      (max_retries, backoff_strategy, base_delay_ms, max_delay_ms,
                       retryable_errors))
KORVEL_RECORD_EQUALITY(RetryPolicy)

struct TimeoutPolicy {
  double stage_timeout_ms = 30000.0;
  double pipeline_timeout_ms = 120000.0;
  double streaming_timeout_ms = 300000.0;
};
BOOST_DESCRIBE_STRUCT(TimeoutPolicy, (),
                      (stage_timeout_ms, pipeline_timeout_ms, streaming_timeout_ms))
KORVEL_RECORD_EQUALITY(TimeoutPolicy)

struct ConcurrencyPolicy {
  std::int64_t max_concurrent_requests = 100;
  std::int64_t max_concurrent_per_provider = 10;
  std::int64_t max_concurrent_per_user = 5;
};
BOOST_DESCRIBE_STRUCT(ConcurrencyPolicy, (),
                      (max_concurrent_requests, max_concurrent_per_provider,
                       max_concurrent_per_user))
KORVEL_RECORD_EQUALITY(ConcurrencyPolicy)

struct BudgetPolicy {
  std::int64_t max_tokens_per_request = 10000;
  double max_cost_per_request = 1.0;
  double max_execution_time_ms = 120000.0;
  std::int64_t max_retries = 3;
};
BOOST_DESCRIBE_STRUCT(BudgetPolicy, (),
                      (max_tokens_per_request, max_cost_per_request, max_execution_time_ms,
                       max_retries))
KORVEL_RECORD_EQUALITY(BudgetPolicy)

struct PriorityPolicy {
  std::int64_t default_priority = 100;
  Value priority_levels = {{"high", 10}, {"normal", 100}, {"low", 200}};
};
BOOST_DESCRIBE_STRUCT(PriorityPolicy, (), (default_priority, priority_levels))
KORVEL_RECORD_EQUALITY(PriorityPolicy)

struct RuntimePolicy {
  RetryPolicy retry{};
  TimeoutPolicy timeout{};
  ConcurrencyPolicy concurrency{};
  BudgetPolicy budget{};
  PriorityPolicy priority{};
};
BOOST_DESCRIBE_STRUCT(RuntimePolicy, (), (retry, timeout, concurrency, budget, priority))
KORVEL_RECORD_EQUALITY(RuntimePolicy)

}  // namespace korvel::runtime
