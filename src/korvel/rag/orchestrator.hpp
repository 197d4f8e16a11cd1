// `RAGOrchestrator`: answers a question by retrieval-augmented generation.
//
// `query` plans the retrieval, asks every planned provider at once (each bounded by its plan's
// time-out; a failing or silent provider is logged and skipped), optionally through a cache,
// fuses and post-processes the candidates, composes a prompt from them and the memories of an
// optional memory source, asks the model once, and, under a grounding policy, gates the answer
// (citations, refusal, faithfulness) with a bounded number of regenerations. With a policy an
// empty retrieval is retried with rewritten queries and then refused without any model call.
// `retrieve` stops after post-processing; `stream` hands the answer out piece by piece.
//
// The orchestrator holds its collaborators only and keeps no state between calls: any number of
// calls may run at once on the loop thread. Optional collaborators fail softly (logged, then
// done without), a CancelledError of their own while nobody cancelled the caller included;
// planning, prompt composition and model errors reach the caller; a cancel of the caller always
// passes.
//
//   RAGOrchestrator rag(planning, registry, post, prompts, models, llm,
//                       {.grounding = GroundingPolicy{}, .fusion =
//                       std::make_shared<FusionEngine>()});
//   RAGResult result = co_await rag.query("When was the bridge built?", {.tenant = "acme"});
//   result.answer;                  // cites the sources as "[1]", or begins with the marker
//   result.metadata["grounding"];   // the gate's report
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/rag/agentic.hpp"
#include "korvel/rag/cache.hpp"
#include "korvel/rag/candidates.hpp"
#include "korvel/rag/critic.hpp"
#include "korvel/rag/fusion.hpp"
#include "korvel/rag/grounding.hpp"
#include "korvel/rag/post.hpp"
#include "korvel/rag/rewrite.hpp"
#include "korvel/rag/streaming.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "korvel/runtime/planning/rag_runtime.hpp"
#include "korvel/runtime/prompt/runtime.hpp"

namespace korvel::rag {

// The answer of one question.
struct RAGResult {
  std::string answer{};  // the answer text, or a refusal beginning with the policy's marker
  // The processed candidates the prompt presented, numbered from 1, cited or not.
  std::vector<CandidatePtr> sources{};
  // "query" (as asked, never a rewrite), "providers_used", then with a grounding policy
  // "query_rewrites" and "grounding" (the report's value form), then "agentic" when agentic
  // retrieval answered; in this order.
  Value metadata = Value::object();
  std::optional<GroundingReport> grounding{};  // absent without a grounding policy
};

// The memories of a question; its failure is logged and the answer goes on without memories.
using MemoryProvider = std::function<async::Task<std::vector<memory::MemoryRecord>>(std::string)>;

// The optional collaborators.
struct RAGOrchestratorOptions {
  std::shared_ptr<RAGCacheIntegration> cache{};  // of per-provider results; none: no cache
  // Switches on query rewrites, the no-context refusal and the answer gate.
  std::optional<GroundingPolicy> grounding{};
  // The faithfulness judge of the gate; none: the judge that asks the orchestrator's `provider`.
  std::shared_ptr<FaithfulnessJudge> critic{};
  MemoryProvider memory_provider{};
  std::shared_ptr<FusionEngine> fusion{};  // none: post-processing takes the lists as they are
  // Retrieval in place of planned retrieval (no rewrites); when it fails, the failure is logged
  // and planned retrieval answers.
  std::shared_ptr<AgenticRetrieval> agentic{};
};

struct RAGQueryOptions {
  std::int64_t top_k = 5;  // the most candidates the prompt presents
  // Handed to retrieval planning unchanged.
  std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy{};
  std::optional<std::string> tenant{};  // stamped on every provider plan and the cache key
};

struct RAGRetrieveOptions {
  std::int64_t top_k = 5;
  std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy{};
  std::optional<std::string> tenant{};
  // Stamped on the plan and every provider plan; absent or 0 keeps the plan's own budget.
  std::optional<std::int64_t> budget{};
};

struct RAGStreamOptions {
  std::int64_t top_k = 5;
  std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy{};
  // Only adds a citation and refusal report to the final chunk; nothing is gated.
  std::optional<GroundingPolicy> grounding{};
  std::optional<std::string> tenant{};
};

class RAGOrchestrator {
 public:
  // Holds the collaborators as given (shared); validates nothing. Under a grounding policy the
  // gate's critic is built over `options.critic`, else over the model judge asking `provider`
  // (`model_faithfulness_judge`), and the query rewriter over `model` and `provider`, the latter
  // only when the policy allows rewrites and `provider` is set. A null `provider` reaches the
  // model runtime, which refuses every model call.
  RAGOrchestrator(std::shared_ptr<runtime::planning::RAGPlanningRuntime> runtime,
                  std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
                  std::shared_ptr<PostRetrievalPipeline> post,
                  std::shared_ptr<runtime::prompt::PromptRuntime> prompt,
                  std::shared_ptr<runtime::model::ModelRuntime> model,
                  std::shared_ptr<providers::LLMProvider> provider,
                  RAGOrchestratorOptions options = {});

  // The answer to `query` (see the file comment). Errors of planning, fusion, post-processing,
  // prompt composition and the model runtime reach the caller; no partial result is returned.
  async::Task<RAGResult> query(std::string query, RAGQueryOptions options = {}) const;

  // The post-processed candidates for `query`, without an answer.
  async::Task<std::vector<CandidatePtr>> retrieve(std::string query,
                                                  RAGRetrieveOptions options = {}) const;

  // The answer to `query` as it is generated: one chunk per non-empty model piece, then the
  // final chunk. Runs only as chunks are pulled; no cache, rewrites, memories, temperature or
  // gate take part. An error ends the stream at the pull that meets it. Dropping the generator
  // early stops reading the model's stream at once. The orchestrator must outlive the stream.
  async::Generator<RAGStreamChunk> stream(std::string query, RAGStreamOptions options = {}) const;

 private:
  struct Retrieved {
    CandidatesByProvider candidates_by_provider;
    std::vector<CandidatePtr> processed;
    std::optional<Value> agentic_trace{};  // set when agentic retrieval answered
  };

  // Planned retrieval, tried again with a rewritten query while nothing is found and the
  // grounding policy allows; each rewrite tried is appended to `rewrites`.
  async::Task<Retrieved> retrieve_with_rewrites(std::string query, const RAGQueryOptions& options,
                                                Value& rewrites) const;
  // Agentic retrieval, or planned retrieval when it fails.
  async::Task<Retrieved> agentic_or_base(
      std::string query, std::int64_t top_k,
      std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy,
      std::optional<std::string> tenant) const;

  async::Task<Retrieved> plan_and_retrieve(
      std::string query, std::int64_t top_k,
      std::optional<runtime::planning::retrieval::SourceSelectionPolicy> policy,
      std::optional<std::string> tenant, std::optional<std::int64_t> budget) const;
  async::Task<CandidatesByProvider> retrieve_all(
      runtime::planning::retrieval::RetrievalExecutionPlan plan) const;
  async::Task<std::vector<CandidatePtr>> fuse_and_post(
      CandidatesByProvider candidates_by_provider,
      const runtime::planning::retrieval::RetrievalExecutionPlan& plan, std::int64_t top_k,
      std::string query) const;
  async::Task<std::vector<memory::MemoryRecord>> fetch_memories(std::string query) const;
  async::Task<std::string> generate(std::string prompt, std::string request_id) const;
  async::Task<std::pair<std::string, GroundingReport>> apply_gate(
      std::string query, std::string base_prompt, std::string answer,
      std::vector<CandidatePtr> chunks) const;
  std::optional<double> generation_temperature() const;

  std::shared_ptr<runtime::planning::RAGPlanningRuntime> runtime_;
  std::shared_ptr<interfaces::rag::RetrievalRegistry> registry_;
  std::shared_ptr<PostRetrievalPipeline> post_;
  std::shared_ptr<runtime::prompt::PromptRuntime> prompt_;
  std::shared_ptr<runtime::model::ModelRuntime> model_;
  std::shared_ptr<providers::LLMProvider> provider_;
  RAGOrchestratorOptions options_;
  std::optional<GroundednessCritic> critic_;
  std::shared_ptr<QueryRewriter> rewriter_;
};

}  // namespace korvel::rag
