#include "korvel/memory/pipeline/internal/record_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/profiles.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::pipeline::internal {

void check_operation(const PipelineRequest& request, MemoryOperation expected) {
  if (request.operation() == expected) return;
  throw TypeError(fmt::format("the {} pipeline takes a {} request, not a {} request",
                              to_string(expected), to_string(expected),
                              to_string(request.operation())));
}

void validate_record(const MemoryRecord& record) {
  if (record.id.empty()) throw ValueError("record.id is required");
  if (record.content.empty()) throw ValueError("record.content is required");
  if (record.tenant.empty()) throw ValueError("record.tenant is required");
}

void check_tenant_match(const MemoryRecord& record, const std::optional<TenantContext>& context,
                        std::string_view route) {
  if (!context || record.tenant == context->tenant_id) return;
  throw ValueError(fmt::format(
      "record.tenant {} does not match the context's tenant {} \u2014 a scoped {} cannot write "
      "into another tenant",
      host::repr_string(record.tenant), host::repr_string(context->tenant_id), route));
}

void require_permission(const MemoryAccessPolicy& policy, MemoryOperation operation,
                        const MemoryRecord& item, const std::optional<TenantContext>& context,
                        const std::string& memory_id) {
  if (!context || policy.check(to_string(operation), &item, *context)) return;
  throw errors::MemoryPermissionError(memory_id, {permission_for(operation)});
}

std::optional<std::int64_t> rescore(MemoryRecord& record, const RecordIntelligence& intelligence) {
  record.importance_score = intelligence.score_importance(record);
  record.confidence_score = intelligence.score_confidence(record);
  record.quality_score = intelligence.score_quality(record);
  const TypeProfile& profile = profile_for(record.memory_type);
  record.importance_score = std::max(record.importance_score, profile.base_importance);
  if (record.ttl) return std::nullopt;
  record.ttl = profile.default_ttl;
  return profile.default_ttl;
}

bool awaits_corpus_fit(const embedding::EmbeddingProvider& embedder) {
  return embedder.needs_corpus_fit() && !embedder.is_fitted();
}

bool is_degenerate(std::span<const double> vector) {
  return vector.empty() || vector_norm(vector) == 0.0;
}

std::string embedder_name(const embedding::EmbeddingProvider& embedder) {
  return std::string(host::type_ref_of(embedder).name());
}

std::string tenant_of(const std::optional<TenantContext>& context) {
  return context ? context->tenant_id : std::string(backend::DEFAULT_TENANT);
}

void require_memory_id(const std::string& memory_id) {
  if (memory_id.empty()) throw ValueError("memory_id is required");
}

async::Task<RecordPtr> fetch_record(MemoryReadRepository& reads, std::string id,
                                    std::string tenant) {
  backend::RecordRef stored = co_await reads.get(id, std::move(tenant));
  if (!stored) throw errors::MemoryNotFoundError(id);
  co_return std::make_shared<MemoryRecord>(*stored);
}

}  // namespace korvel::memory::pipeline::internal
