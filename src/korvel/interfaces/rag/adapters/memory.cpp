#include "korvel/interfaces/rag/adapters/memory.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/interfaces/rag/adapters/internal/metadata.hpp"

namespace korvel::interfaces::rag::adapters {

using runtime::planning::retrieval::ProviderPlan;

MemoryRuntimeSearch::MemoryRuntimeSearch(std::shared_ptr<memory::MemoryRuntime> runtime)
    : runtime_(host::not_null(std::move(runtime), "runtime")) {}

async::Task<std::vector<MemoryHit>> MemoryRuntimeSearch::search(std::string query,
                                                                std::int64_t limit,
                                                                std::optional<std::string> tenant) {
  // The runtime searches one tenant's records; no tenant is the default namespace, never "any".
  const memory::TenantContext context{
      .tenant_id = tenant ? std::move(*tenant) : std::string(memory::backend::DEFAULT_TENANT)};
  const memory::pipeline::PipelineResult result = co_await runtime_->search(
      memory::MemorySearchQuery::make({.text = std::move(query), .limit = limit}), context);
  if (!result.success) {
    throw RuntimeError("Memory search failed: " + result.error.value_or(""));
  }
  std::vector<MemoryHit> hits;
  const memory::pipeline::SearchPage* page = result.page();
  if (page == nullptr) co_return hits;
  // The search answers one score map per record, in the page's order.
  const Value* scores = host::find_key(result.metadata, "retrieval_scores");
  hits.reserve(page->items.size());
  for (std::size_t at = 0; at < page->items.size(); ++at) {
    const memory::MemoryRecord& record = page->items[at];
    double score = 0.0;
    if (scores != nullptr && scores->is_array() && at < scores->size()) {
      if (const Value* found = host::find_key((*scores)[at], "score"))
        score = host::as_float(*found);
    }
    hits.push_back(MemoryHit{
        .key = record.id, .content = record.content, .score = score, .metadata = record.metadata});
  }
  co_return hits;
}

MemoryRetrieverAdapter::MemoryRetrieverAdapter(std::shared_ptr<MemorySearchService> memory_service)
    : memory_service_(host::not_null(std::move(memory_service), "memory_service")) {}

async::Task<std::vector<CandidatePtr>> MemoryRetrieverAdapter::retrieve(ProviderPlan plan) {
  const std::vector<MemoryHit> hits =
      co_await memory_service_->search(std::move(plan.query), plan.top_k, std::move(plan.tenant));
  std::vector<CandidatePtr> candidates;
  candidates.reserve(hits.size());
  for (const MemoryHit& hit : hits) {
    candidates.push_back(std::make_shared<RetrievalCandidate>(RetrievalCandidate{
        .content = hit.content,
        .score = hit.score,
        .source_id = "memory",
        .document_id = hit.key,
        .metadata = internal::with_entries_of(Value{{"key", hit.key}}, hit.metadata)}));
  }
  co_return candidates;
}

}  // namespace korvel::interfaces::rag::adapters
