// Records, scripted strategies and planners for the search, navigation, consolidation and
// feedback pipeline tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::testing {

inline MemoryRecord record_of(std::string id, std::string content = "tea",
                              std::string tenant = "acme") {
  MemoryRecord record;
  record.id = std::move(id);
  record.content = std::move(content);
  record.tenant = std::move(tenant);
  record.created_at = record.updated_at = memory_now();
  return record;
}

inline RetrievalResult hit_of(MemoryRecord record, double score) {
  return RetrievalResult{.entry = share_record(std::move(record)), .score = score};
}

inline std::vector<std::string> ids_of(const std::vector<MemoryRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

// Answers fixed hits and remembers the plan and policy it was given.
class ScriptedStrategy : public strategy::MemoryStrategy {
 public:
  explicit ScriptedStrategy(std::vector<RetrievalResult> hits = {}) : hits(std::move(hits)) {}

  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     strategy::RetrievalRepository&) override {
    seen_plan = plan;
    seen_policy = policy;
    ++calls;
    co_return hits;
  }

  std::vector<RetrievalResult> hits;
  MemoryPlan seen_plan{};
  MemoryPolicy seen_policy{};
  int calls = 0;
};

// Answers a fixed plan, after a suspension when asked to, and remembers the context map.
class ScriptedPlanner : public MemoryPlanner {
 public:
  explicit ScriptedPlanner(MemoryPlan plan, bool suspends = false)
      : plan_(std::move(plan)), suspends_(suspends) {}

  async::Task<MemoryPlan> plan(std::string, Value context) override {
    seen_context = std::move(context);
    ++calls;
    if (suspends_) co_await async::yield_now();
    co_return plan_;
  }

  Value seen_context{};
  int calls = 0;

 private:
  MemoryPlan plan_;
  bool suspends_;
};

}  // namespace korvel::memory::testing
