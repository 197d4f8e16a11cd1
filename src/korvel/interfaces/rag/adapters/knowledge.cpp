#include "korvel/interfaces/rag/adapters/knowledge.hpp"

#include <utility>

#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/interfaces/rag/adapters/internal/metadata.hpp"

namespace korvel::interfaces::rag::adapters {

using runtime::knowledge::RagChunk;
using runtime::planning::retrieval::ProviderPlan;

KnowledgeRuntimeEngine::KnowledgeRuntimeEngine(
    std::shared_ptr<runtime::knowledge::KnowledgeRuntime> runtime)
    : runtime_(host::not_null(std::move(runtime), "runtime")) {}

async::Task<std::vector<RagChunk>> KnowledgeRuntimeEngine::rag_chunks(std::string query,
                                                                      RagChunkRequest request) {
  co_return co_await runtime_->rag_chunks(
      std::move(query), request.k, {.tenant = std::move(request.tenant), .budget = request.budget});
}

KnowledgeRetrieverAdapter::KnowledgeRetrieverAdapter(std::shared_ptr<RagChunkEngine> engine)
    : engine_(host::not_null(std::move(engine), "engine")) {}

async::Task<std::vector<CandidatePtr>> KnowledgeRetrieverAdapter::retrieve(ProviderPlan plan) {
  RagChunkRequest request{.k = plan.top_k};
  if (plan.budget) {
    if (!engine_accepts_budget_) engine_accepts_budget_ = engine_->accepts_budget();
    if (*engine_accepts_budget_) request.budget = plan.budget;
  }
  if (plan.tenant) {
    if (!engine_accepts_tenant_) engine_accepts_tenant_ = engine_->accepts_tenant();
    if (!*engine_accepts_tenant_) {
      throw TenantUnsupportedByEngineError(
          "tenant=" + host::repr_string(*plan.tenant) + " was requested but " +
          std::string(host::type_ref_of(*engine_).name()) +
          ".rag_chunks does not accept a `tenant` argument, so the read cannot be scoped. "
          "Returning unscoped results would answer from the wrong namespace, and returning none "
          "would look like 'no match'.");
    }
    request.tenant = std::move(plan.tenant);
  }
  const std::vector<RagChunk> chunks =
      co_await engine_->rag_chunks(std::move(plan.query), std::move(request));
  std::vector<CandidatePtr> candidates;
  candidates.reserve(chunks.size());
  for (const RagChunk& chunk : chunks) {
    Value metadata = internal::with_entries_of(
        Value{{"chunk_id", chunk.chunk_id}, {"document_id", chunk.document_id}}, chunk.metadata);
    candidates.push_back(
        std::make_shared<RetrievalCandidate>(RetrievalCandidate{.content = chunk.text,
                                                                .score = chunk.score,
                                                                .source_id = "knowledge",
                                                                .document_id = chunk.chunk_id,
                                                                .metadata = std::move(metadata)}));
  }
  co_return candidates;
}

}  // namespace korvel::interfaces::rag::adapters
