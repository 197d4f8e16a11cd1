// A request's account of tokens, cost, time and retries: counters against limits.
//
// The budget only counts and compares; the pipeline decides what to do when it is exhausted. A
// counter that reaches its limit exhausts the budget, while an amount that brings a counter exactly
// to its limit still fits; a limit of 0 allows nothing.
//
//   ExecutionBudget budget{.max_tokens = 1000, .max_cost = 0.5, .max_time_ms = 60000,
//                          .max_retries = 3};
//   if (budget.can_afford(200)) budget.consume(200, 0.01);
//   budget.is_exceeded();   // false
#pragma once

#include <boost/describe.hpp>
#include <cstdint>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime {

struct ExecutionBudget {
  std::int64_t max_tokens = 0;
  double max_cost = 0.0;
  double max_time_ms = 0.0;
  std::int64_t max_retries = 0;
  std::int64_t tokens_used = 0;
  double cost_incurred = 0.0;
  double time_elapsed_ms = 0.0;
  std::int64_t retries_used = 0;

  // Whether the amounts still fit: tokens and cost each at most up to their limit.
  bool can_afford(std::int64_t tokens = 0, double cost = 0.0) const;
  // Whether any counter has reached its limit.
  bool is_exceeded() const;
  void consume(std::int64_t tokens = 0, double cost = 0.0);
  void record_time(double elapsed_ms) { time_elapsed_ms += elapsed_ms; }
  // Counts one retry; true while retries remain afterwards.
  bool record_retry();
  // The counters and limits: tokens_used, tokens_max, cost_incurred, cost_max, time_ms, time_max,
  // retries_used, retries_max.
  Value snapshot() const;
};
BOOST_DESCRIBE_STRUCT(ExecutionBudget, (),
                      (max_tokens, max_cost, max_time_ms, max_retries, tokens_used, cost_incurred,
                       time_elapsed_ms, retries_used))
KORVEL_RECORD_EQUALITY(ExecutionBudget)

}  // namespace korvel::runtime
