#include "korvel/errors/memory.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"

namespace korvel::errors {
namespace {

using testing::expect_coded;

static_assert(std::is_base_of_v<KorvelError, MemoryOperationError>);
static_assert(std::is_base_of_v<MemoryOperationError, MemoryStorageError>);
static_assert(std::is_base_of_v<MemoryOperationError, MemoryEmbeddingDimensionError>);
static_assert(!std::is_base_of_v<MemoryStorageError, MemoryNotFoundError>);

constexpr const char* kReembed =
    ". No result can be produced. The embedding provider changed after these records were "
    "written \u2014 re-embed them with the current provider, or search with the provider that "
    "wrote them.";

std::string mismatch(const std::string& found) {
  return "Embedding dimension mismatch: query has 768 dimensions but all 12 stored vector(s) "
         "have " +
         found + kReembed;
}

TEST(MemoryErrors, CodesMessagesAndDetails) {
  using Json = korvel::Value;
  expect_coded({
      {std::make_shared<MemoryNotFoundError>("m1"),
       "MemoryNotFoundError",
       "MEMORY_NOT_FOUND",
       "Memory 'm1' not found",
       {{"memory_id", "m1"}}},
      {std::make_shared<MemoryConflictError>("m1"),
       "MemoryConflictError",
       "MEMORY_CONFLICT",
       "Memory 'm1' conflict: ",
       {{"memory_id", "m1"}, {"reason", ""}}},
      {std::make_shared<MemoryConflictError>("m1", "stale version"),
       "MemoryConflictError",
       "MEMORY_CONFLICT",
       "Memory 'm1' conflict: stale version",
       {{"memory_id", "m1"}, {"reason", "stale version"}}},
      {std::make_shared<MemoryTimeoutError>("search", 30000.0),
       "MemoryTimeoutError",
       "MEMORY_TIMEOUT",
       "Memory search timed out after 30000.0ms",
       {{"operation", "search"}, {"timeout_ms", 30000.0}}},
      {std::make_shared<MemoryTimeoutError>("store", 0.00001),
       "MemoryTimeoutError",
       "MEMORY_TIMEOUT",
       "Memory store timed out after 1e-05ms",
       {{"operation", "store"}, {"timeout_ms", 0.00001}}},
      {std::make_shared<MemoryPermissionError>("m1", std::vector<std::string>{"memory:delete"}),
       "MemoryPermissionError",
       "MEMORY_PERMISSION_DENIED",
       "Permission denied for memory 'm1'",
       {{"memory_id", "m1"}, {"required", {"memory:delete"}}}},
      {std::make_shared<MemoryPermissionError>("it's", std::vector<std::string>{}),
       "MemoryPermissionError",
       "MEMORY_PERMISSION_DENIED",
       "Permission denied for memory 'it's'",
       {{"memory_id", "it's"}, {"required", Json::array()}}},
      {std::make_shared<MemoryQuotaError>("t1", 100, 150),
       "MemoryQuotaError",
       "MEMORY_QUOTA_EXCEEDED",
       "Memory quota exceeded for 't1': 150 > 100",
       {{"scope", "t1"}, {"limit", 100}, {"current", 150}}},
      {std::make_shared<MemoryQuotaError>("t1", 100, 100),
       "MemoryQuotaError",
       "MEMORY_QUOTA_EXCEEDED",
       "Memory quota exceeded for 't1': 100 > 100",
       {{"scope", "t1"}, {"limit", 100}, {"current", 100}}},
      {std::make_shared<MemoryEmbeddingDimensionError>(768, std::vector<std::int64_t>{384, 1536},
                                                       12),
       "MemoryEmbeddingDimensionError",
       "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
       mismatch("384, 1536"),
       {{"query_dimensions", 768}, {"stored_dimensions", {384, 1536}}, {"skipped", 12}}},
      {std::make_shared<MemoryEmbeddingDimensionError>(
           768, std::vector<std::int64_t>{1536, 384, 1536}, 12),
       "MemoryEmbeddingDimensionError",
       "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
       mismatch("1536, 384, 1536"),
       {{"query_dimensions", 768}, {"stored_dimensions", {1536, 384, 1536}}, {"skipped", 12}}},
      {std::make_shared<MemoryEmbeddingDimensionError>(768, std::vector<std::int64_t>{}, 12),
       "MemoryEmbeddingDimensionError",
       "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
       mismatch(""),
       {{"query_dimensions", 768}, {"stored_dimensions", Json::array()}, {"skipped", 12}}},
      {std::make_shared<MemoryStorageError>("disk full"), "MemoryStorageError", "UNKNOWN_ERROR",
       "disk full"},
      {std::make_shared<MemoryOperationError>("no backend", "MEMORY_NOT_FOUND"),
       "MemoryOperationError", "MEMORY_NOT_FOUND", "no backend"},
  });
}

}  // namespace
}  // namespace korvel::errors
