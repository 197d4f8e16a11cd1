#include "korvel/errors/memory.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/host/text.hpp"

namespace korvel::errors {

MemoryNotFoundError::MemoryNotFoundError(std::string_view memory_id)
    : MemoryOperationError(fmt::format("Memory {} not found", single_quoted(memory_id)),
                           "MEMORY_NOT_FOUND", {{"memory_id", cleaned(memory_id)}}) {}

MemoryConflictError::MemoryConflictError(std::string_view memory_id, std::string_view reason)
    : MemoryOperationError(
          fmt::format("Memory {} conflict: {}", single_quoted(memory_id), cleaned(reason)),
          "MEMORY_CONFLICT", {{"memory_id", cleaned(memory_id)}, {"reason", cleaned(reason)}}) {}

MemoryTimeoutError::MemoryTimeoutError(std::string_view operation, double timeout_ms)
    : MemoryOperationError(fmt::format("Memory {} timed out after {}ms", cleaned(operation),
                                       host::str_form(timeout_ms)),
                           "MEMORY_TIMEOUT",
                           {{"operation", cleaned(operation)}, {"timeout_ms", timeout_ms}}) {}

MemoryPermissionError::MemoryPermissionError(std::string_view memory_id,
                                             const std::vector<std::string>& required)
    : MemoryOperationError(fmt::format("Permission denied for memory {}", single_quoted(memory_id)),
                           "MEMORY_PERMISSION_DENIED",
                           {{"memory_id", cleaned(memory_id)}, {"required", cleaned(required)}}) {}

MemoryQuotaError::MemoryQuotaError(std::string_view scope, std::int64_t limit, std::int64_t current)
    : MemoryOperationError(fmt::format("Memory quota exceeded for {}: {} > {}",
                                       single_quoted(scope), current, limit),
                           "MEMORY_QUOTA_EXCEEDED",
                           {{"scope", cleaned(scope)}, {"limit", limit}, {"current", current}}) {}

MemoryEmbeddingDimensionError::MemoryEmbeddingDimensionError(
    std::int64_t query_dimensions, const std::vector<std::int64_t>& stored_dimensions,
    std::int64_t skipped)
    : MemoryOperationError(
          fmt::format("Embedding dimension mismatch: query has {} dimensions but all {} stored "
                      "vector(s) have {}. No result can be produced. The embedding provider "
                      "changed after these records were written \u2014 re-embed them with the "
                      "current provider, or search with the provider that wrote them.",
                      query_dimensions, skipped, fmt::join(stored_dimensions, ", ")),
          "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
          {{"query_dimensions", query_dimensions},
           {"stored_dimensions", stored_dimensions},
           {"skipped", skipped}}) {}

}  // namespace korvel::errors
