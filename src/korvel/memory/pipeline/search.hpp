// The search pipeline: one page of scored memory records for a query.
//
// A search plans (the planner reads a context map built from the caller's context and the query),
// attaches the tenant's learned scoring weights when a policy store keeps them, retrieves through
// the strategy under a policy of the context's tenant (and user, when the context scopes it),
// widens the leading hits through the relationship graph, reranks, gates by the plan's minimum
// score, drops records that are not live, applies the query's attribute post-filters, selects,
// compresses to the plan's token budget and answers the page with one score map per hit. The
// tenant comes from the caller's context alone: nothing in a plan (which a model may have written
// from the user's text) can point the search at another tenant. A request without a query or a
// context fails before anything is retrieved.
//
//   SearchPipeline search(reads, {.graph = graph, .policy_store = backend});
//   PipelineResult result = co_await search.execute(
//       SearchRequest{.query = MemorySearchQuery{.text = "tea"}, .context = caller});
//   result.page()->items;                   // the records, best first
//   result.metadata["retrieval_scores"];    // [{"score", "embedding_cosine", "keyword", ...}]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/compressor/compressor.hpp"
#include "korvel/memory/graph.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/reranker/base.hpp"
#include "korvel/memory/selection.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::pipeline {

// The retrieval repository a strategy reads during a search: the read repository's `find`,
// `find_candidates`, `find_candidate_rows` and `search_semantic`, arguments passed on unchanged
// (the policy carries the tenant and the user). It offers `find_candidates` only over a backend
// that builds candidates of its own: any other backend's candidates are `find`'s records copied,
// and scoring the records themselves gives the same results without the copies.
class ReadRepositoryAdapter : public strategy::RetrievalRepository {
 public:
  explicit ReadRepositoryAdapter(MemoryReadRepository& read_repo) : read_repo_(read_repo) {}

  async::Task<std::vector<backend::RecordRef>> find(const MemoryPlan& plan,
                                                    const MemoryPolicy& policy) override;
  async::Task<std::optional<std::vector<backend::RecordRef>>> search_semantic(
      std::vector<double> embedding, const MemoryPlan& plan, const MemoryPolicy& policy) override;
  bool offers_find_candidates() const override { return read_repo_.builds_candidates(); }
  async::Task<std::vector<ScoringCandidate>> find_candidates(const MemoryPlan& plan,
                                                             const MemoryPolicy& policy) override;
  async::Task<std::unique_ptr<CandidateRows>> find_candidate_rows(
      const MemoryPlan& plan, const MemoryPolicy& policy) override;

 private:
  MemoryReadRepository& read_repo_;
};

// The collaborators of a search; each absent one takes its default.
struct SearchPipelineParts {
  std::shared_ptr<MemoryPlanner> planner{};              // absent: a rule planner
  std::shared_ptr<strategy::MemoryStrategy> strategy{};  // absent: a keyword strategy
  std::shared_ptr<reranker::MemoryReranker> reranker{};  // absent: no reranking
  std::shared_ptr<ContextCompressor> compressor{};       // absent: a default compressor
  std::shared_ptr<MemoryGraph> graph{};                  // absent: no associative expansion
  // Kept only when it persists scoring policies (asked once, at construction).
  std::shared_ptr<backend::MemoryBackend> policy_store{};
  std::shared_ptr<const SelectionGate> selector{};  // absent: the plan's top_k leading hits
};

class SearchPipeline : public MemoryPipeline {
 public:
  explicit SearchPipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                          SearchPipelineParts parts = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::SEARCH; }
  // Ok with the page (`SearchPage`) and the metadata "results_count" and "retrieval_scores", or a
  // failed result; emptiness at any stage is a success.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

  // `results` (at least one hit) widened with the graph neighbours, within the plan's
  // `graph_depth` (at least 1), of the first three hits: each live neighbour of `tenant` not yet
  // among the hits joins once, scored seed score x 0.5^hop, then all sorted by score (stable).
  async::Task<std::vector<RetrievalResult>> expand_associative(std::vector<RetrievalResult> results,
                                                               const MemoryPlan& plan,
                                                               std::string tenant);

 private:
  async::Task<PipelineResult> search(const SearchRequest& request);

  std::shared_ptr<MemoryReadRepository> read_repo_;
  SearchPipelineParts parts_;
};

}  // namespace korvel::memory::pipeline
