// Planners turn a question and a context map into a `MemoryPlan`.
//
// `MemoryRulePlanner` reads fixed context keys and never examines the question: the query is the
// question unchanged, entities come from "customer_name" and "customer_id", and every other field
// from its own key or a default. Context values enter typed plan fields by conversion ("intent" and
// "types" as value texts such as "fact"); a value that cannot convert raises TypeError or
// ValueError. The rule planner completes without suspending.
//
//   MemoryRulePlanner planner;
//   MemoryPlan plan = co_await planner.plan("tea?", {{"customer_id", "c1"}, {"top_k", 3}});
//   plan.fetch_k;   // 20
//   bounded_top_k(25, 10);   // 10
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/plan.hpp"

namespace korvel::providers {
class LLMProvider;
}  // namespace korvel::providers

namespace korvel::memory {

class MemoryPlanner {
 public:
  virtual ~MemoryPlanner() = default;
  // `context` is null or a map; it is never modified.
  virtual async::Task<MemoryPlan> plan(std::string question, Value context) = 0;
};

class MemoryRulePlanner : public MemoryPlanner {
 public:
  explicit MemoryRulePlanner(bool debug = false) : debug_(debug) {}

  async::Task<MemoryPlan> plan(std::string question, Value context) override;
  // The same plan, for callers that do not await.
  MemoryPlan plan_now(const std::string& question, const Value& context) const;

 private:
  bool debug_;
};

// Asks a model for the plan: one `complete` call (temperature 0.0, at most 500 tokens) with the
// planner instruction, the context as JSON and the question; the first "{" to the last "}" of the
// reply is read as the plan, each field through a whitelist. Any failure of the call or the reply
// gives the rule planner's plan and one warning per instance, a CancelledError the call raised
// while nobody cancelled the caller included; a cancel of the caller passes. The caller's
// context filters win: the reply may only add filter keys the context lacks, never "tenant".
// A context the JSON writer cannot write raises before the model is called.
class LLMPlanner : public MemoryPlanner {
 public:
  // TypeError for a null `provider`.
  explicit LLMPlanner(std::shared_ptr<providers::LLMProvider> provider, bool debug = false);

  async::Task<MemoryPlan> plan(std::string question, Value context) override;

 private:
  MemoryPlan parse_response(const std::string& reply, const Value& context,
                            const std::string& question);
  MemoryPlan degrade(const std::string& question, const Value& context, const std::string& reason);

  std::shared_ptr<providers::LLMProvider> provider_;
  MemoryRulePlanner fallback_;
  bool debug_;
  bool degradation_reported_ = false;
};

// The result count used when neither the caller nor the model gives a usable one.
inline constexpr std::int64_t DEFAULT_TOP_K = 10;

// A count asked for by a model, bounded by the caller's ceiling. Only integers above 0 (not
// bools) count as given. A ceiling of 0 (integer or float) gives 0; with a null ceiling the
// model's count or nothing; otherwise the smaller of the usable ones, or DEFAULT_TOP_K.
std::optional<std::int64_t> bounded_top_k(const Value& model_value, const Value& caller_ceiling);

}  // namespace korvel::memory
