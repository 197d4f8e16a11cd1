// The query planner contract: a question and an optional context map become a `QueryPlan`.
// Which context entries a planner reads is its own business.
//
//   class EchoPlanner : public QueryPlanner {
//    protected:
//     async::Task<QueryPlan> do_plan(std::string query, Value context) override {
//       co_return QueryPlan{.original = query, .rewritten = query,
//                           .intent = IntentType::SEARCH};
//     }
//   };
//   EchoPlanner planner;
//   QueryPlan plan = co_await planner.plan("what is RAG?");
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/planning/query/models.hpp"

namespace korvel::runtime::planning::query {

class QueryPlanner {
 public:
  virtual ~QueryPlanner() = default;
  // The plan of `query`; `context` is a map, or null for none.
  async::Task<QueryPlan> plan(std::string query, Value context = nullptr) {
    return do_plan(std::move(query), std::move(context));
  }

 protected:
  virtual async::Task<QueryPlan> do_plan(std::string query, Value context) = 0;
};

}  // namespace korvel::runtime::planning::query
