// The record steps the store and update pipelines share: request checks, validation, the tenant
// match, the permission convention, rescoring and the embedder's health tests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/embedding/base.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline::internal {

// TypeError unless `request` is of the `expected` operation.
void check_operation(const PipelineRequest& request, MemoryOperation expected);

// The request as `Request`, the request type of `expected`; TypeError for another operation's.
template <class Request>
const Request& request_of(const PipelineRequest& request, MemoryOperation expected) {
  check_operation(request, expected);
  return static_cast<const Request&>(request);
}

// ValueError "<field> is required" for the first empty id, content or tenant.
void validate_record(const MemoryRecord& record);

// ValueError when a scoped caller's record names another tenant; `route` is "store" or "update".
void check_tenant_match(const MemoryRecord& record, const std::optional<TenantContext>& context,
                        std::string_view route);

// The permission convention: with a context, MemoryPermissionError for `memory_id` unless the
// policy lets the caller perform `operation` on `item`.
void require_permission(const MemoryAccessPolicy& policy, MemoryOperation operation,
                        const MemoryRecord& item, const std::optional<TenantContext>& context,
                        const std::string& memory_id);

// Sets the three scores from `intelligence` (each call sees the previous ones), raises importance
// to the type's floor and gives an absent `ttl` the type's default. Answers the default applied.
std::optional<std::int64_t> rescore(MemoryRecord& record, const RecordIntelligence& intelligence);

// Whether the embedder's vectors cannot mean anything yet (it needs a corpus fit it lacks).
bool awaits_corpus_fit(const embedding::EmbeddingProvider& embedder);
// Whether a vector cannot be ranked: empty or of norm 0.
bool is_degenerate(std::span<const double> vector);
// The embedder's class name, for warnings.
std::string embedder_name(const embedding::EmbeddingProvider& embedder);

// The tenant of an operation by id: the context's, else the default tenant.
std::string tenant_of(const std::optional<TenantContext>& context);

// ValueError "memory_id is required" for an empty id.
void require_memory_id(const std::string& memory_id);

// The stored record (tenant, id) as a changeable copy; MemoryNotFoundError when there is none.
async::Task<RecordPtr> fetch_record(MemoryReadRepository& reads, std::string id,
                                    std::string tenant);

}  // namespace korvel::memory::pipeline::internal
