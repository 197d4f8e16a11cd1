// Multi-query retrieval with corrective rounds: one question retrieved as several query texts
// from every planned provider at once, fused, post-processed and graded, then corrected while
// the grader finds the evidence insufficient.
//
// The query set is the planner's sub-queries (else its rewritten query), then the expanders'
// variants, told apart ignoring case and surrounding whitespace and cut to `max_queries` at the
// end. Every (query, provider) retrieval runs at the same time, each bounded by its provider
// plan's time-out; a provider that fails or times out is logged and left out, as is a query
// whose planning fails. All lists ("<query>::<provider>") are fused by reciprocal rank fusion and
// post-processed once per round. With a grader and a rewriter, an insufficient grade asks the
// rewriter for one corrective query from the grader's reason, retrieves it too and grades again,
// for at most `max_iterations` rounds. Cancelling the run cancels every retrieval in flight.
//
//   AgenticRetrieval agentic(planning_runtime, registry, std::make_shared<FusionEngine>(),
//                            std::make_shared<PostRetrievalPipeline>(), query_planner,
//                            {.grader = grader, .rewriter = rewriter});
//   AgenticRetrievalResult found = co_await agentic.run("X200 warranty", {.top_k = 5});
//   Value rounds = found.trace["iterations"];
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/rag/candidates.hpp"
#include "korvel/rag/expansion.hpp"
#include "korvel/rag/fusion.hpp"
#include "korvel/rag/post.hpp"
#include "korvel/rag/relevance.hpp"
#include "korvel/rag/rewrite.hpp"
#include "korvel/runtime/planning/query/planner.hpp"
#include "korvel/runtime/planning/rag_runtime.hpp"
#include "korvel/runtime/planning/retrieval/policy.hpp"

namespace korvel::rag {

// What a run found and did. `trace` holds "planner" (the plan's metadata entry, or null),
// "iterations" (one grade per round: "score", "sufficient", "reason", corrective rounds led by
// "corrective") and "queries" (the "<query>::<provider>" keys of every list fused).
struct AgenticRetrievalResult {
  std::vector<CandidatePtr> candidates{};  // best first; the last round's post-processed list
  Value trace = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgenticRetrievalResult, (), (candidates, trace))

// The optional collaborators and the limits.
struct AgenticRetrievalOptions {
  std::vector<std::shared_ptr<QueryExpander>> expanders{};  // asked in this order
  std::shared_ptr<RelevanceGrader> grader{};                // none: every result is sufficient
  std::shared_ptr<QueryRewriter> rewriter{};                // none: no corrective round
  std::int64_t max_queries = 12;                            // below 1: no query is retrieved
  std::int64_t max_iterations = 1;                          // corrective rounds at most
};

struct AgenticRunOptions {
  std::int64_t top_k = 5;  // the post-processed list's length limit
  // Handed unchanged to every retrieval planning call.
  std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy{};
  std::optional<std::string> tenant{};  // stamped on every execution plan
};

// Holds configuration only: runs may overlap, sharing the collaborators.
class AgenticRetrieval {
 public:
  // TypeError "<role> must not be null" for a null required collaborator or expander.
  AgenticRetrieval(std::shared_ptr<runtime::planning::RAGPlanningRuntime> runtime,
                   std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
                   std::shared_ptr<FusionEngine> fusion,
                   std::shared_ptr<PostRetrievalPipeline> post,
                   std::shared_ptr<runtime::planning::query::QueryPlanner> planner,
                   AgenticRetrievalOptions options = {});

  // Retrieves, fuses, grades and corrects `query` (see the header comment). Failures of
  // expanders, providers, per-query planning and the grader are logged as warnings on
  // "korvel.rag.agentic" and skipped; those of the query planner, fusion, the post-processing
  // pipeline and the rewriter reach the caller. A CancelledError one of them raised while nobody
  // cancelled the caller is its failure like any other; a cancel of the caller passes and
  // cancels every child.
  async::Task<AgenticRetrievalResult> run(std::string query, AgenticRunOptions options = {}) const;

 private:
  async::Task<std::vector<std::string>> build_query_set(std::vector<std::string> base) const;
  async::Task<CandidatesByProvider> fan_out(std::vector<std::string> queries,
                                            AgenticRunOptions options) const;
  async::Task<CandidatesByProvider> retrieve_one(std::string query_text,
                                                 AgenticRunOptions options) const;
  async::Task<std::vector<CandidatePtr>> fuse_post(const CandidatesByProvider& by_key,
                                                   std::int64_t top_k,
                                                   const std::string& query) const;
  async::Task<GradeResult> grade(std::string query, std::vector<CandidatePtr> processed) const;

  std::shared_ptr<runtime::planning::RAGPlanningRuntime> runtime_;
  std::shared_ptr<interfaces::rag::RetrievalRegistry> registry_;
  std::shared_ptr<FusionEngine> fusion_;
  std::shared_ptr<PostRetrievalPipeline> post_;
  std::shared_ptr<runtime::planning::query::QueryPlanner> planner_;
  AgenticRetrievalOptions options_;
};

}  // namespace korvel::rag
