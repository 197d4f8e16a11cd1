// Delegation contracts: `DelegationExecutor` (runs one request), `DelegationStrategy` (one way
// of spreading a delegation over executor calls) and `DelegationEngine` (runs delegations and
// keeps them by id).
//
//   class Twice : public interfaces::DelegationStrategy {
//    public:
//     std::string name() const override { return "twice"; }
//     async::Task<types::DelegationResult> execute(types::DelegationRequest request,
//                                                  DelegationExecutor executor) override;
//   };
//   auto result = co_await engine.delegate({.delegation_id = "d1", .target_agent_id = "a1"});
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

// Carries out one delegation request and answers its result.
using DelegationExecutor =
    std::function<async::Task<types::DelegationResult>(types::DelegationRequest)>;

// One way of carrying out a delegation through executor calls. An engine files a strategy
// under its `name`; a request's metadata "strategy" selects it.
class DelegationStrategy {
 public:
  virtual ~DelegationStrategy() = default;
  virtual std::string name() const = 0;
  // Carries out `request` by awaiting `executor` once or several times.
  virtual async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                                       DelegationExecutor executor) = 0;
};

// Runs delegations and keeps their outcomes by delegation id. Results are shared: the engine
// keeps the very result it hands out, so `escalate` and `cancel` change what callers hold.
class DelegationEngine {
 public:
  virtual ~DelegationEngine() = default;
  // Carries out the delegation; refusals and failures come back as results, not errors.
  virtual async::Task<std::shared_ptr<types::DelegationResult>> delegate(
      types::DelegationRequest request) = 0;
  // Marks the delegation escalated with `reason` and returns its result.
  virtual async::Task<std::shared_ptr<types::DelegationResult>> escalate(std::string delegation_id,
                                                                         std::string reason) = 0;
  // Delegates the kept request of an earlier delegation once more.
  virtual async::Task<std::shared_ptr<types::DelegationResult>> retry(
      std::string delegation_id) = 0;
  // Stops the delegation if it still runs, and marks its stored result cancelled.
  virtual async::Task<void> cancel(std::string delegation_id) = 0;
};

}  // namespace korvel::organization::interfaces
