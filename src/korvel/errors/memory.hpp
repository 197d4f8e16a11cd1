// Coded errors of the memory system.
//
// Every class derives from `MemoryOperationError`. `MemoryOperationError` and
// `MemoryStorageError` take the root error's constructor (the raiser picks message and code); the
// six others fix their code, build their message from their arguments and keep the arguments, in
// parameter order, in `details`.
//
//   throw korvel::errors::MemoryQuotaError("t1", /*limit=*/100, /*current=*/150);
//   // "Memory quota exceeded for 't1': 150 > 100", code "MEMORY_QUOTA_EXCEEDED"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"

namespace korvel::errors {

// Base of every memory failure; takes the root error's message, code and details.
KORVEL_DECLARE_ERROR(MemoryOperationError, KorvelError);

// A storage failure; takes the root error's message, code and details.
KORVEL_DECLARE_ERROR(MemoryStorageError, MemoryOperationError);

// No memory record `memory_id`. Code "MEMORY_NOT_FOUND", details {"memory_id"}.
class MemoryNotFoundError : public MemoryOperationError {
 public:
  explicit MemoryNotFoundError(std::string_view memory_id);
  std::string_view class_name() const noexcept override { return "MemoryNotFoundError"; }
};

// A change to `memory_id` conflicts with its stored state. Code "MEMORY_CONFLICT",
// details {"memory_id", "reason"}.
class MemoryConflictError : public MemoryOperationError {
 public:
  explicit MemoryConflictError(std::string_view memory_id, std::string_view reason = "");
  std::string_view class_name() const noexcept override { return "MemoryConflictError"; }
};

// The memory `operation` ran out of its `timeout_ms`. Code "MEMORY_TIMEOUT",
// details {"operation", "timeout_ms"}.
class MemoryTimeoutError : public MemoryOperationError {
 public:
  MemoryTimeoutError(std::string_view operation, double timeout_ms);
  std::string_view class_name() const noexcept override { return "MemoryTimeoutError"; }
};

// The caller lacks the `required` permissions on `memory_id`; the message names only the
// record. Code "MEMORY_PERMISSION_DENIED", details {"memory_id", "required"}.
class MemoryPermissionError : public MemoryOperationError {
 public:
  MemoryPermissionError(std::string_view memory_id, const std::vector<std::string>& required);
  std::string_view class_name() const noexcept override { return "MemoryPermissionError"; }
};

// Usage `current` passed the quota `limit` of `scope`. Code "MEMORY_QUOTA_EXCEEDED",
// details {"scope", "limit", "current"}.
class MemoryQuotaError : public MemoryOperationError {
 public:
  MemoryQuotaError(std::string_view scope, std::int64_t limit, std::int64_t current);
  std::string_view class_name() const noexcept override { return "MemoryQuotaError"; }
};

// Every stored vector (`skipped` of them, of the lengths `stored_dimensions`) differs in length
// from the query vector (`query_dimensions`), so a vector search has nothing to compare.
// Code "MEMORY_EMBEDDING_DIMENSION_MISMATCH", details {"query_dimensions",
// "stored_dimensions", "skipped"}.
class MemoryEmbeddingDimensionError : public MemoryOperationError {
 public:
  MemoryEmbeddingDimensionError(std::int64_t query_dimensions,
                                const std::vector<std::int64_t>& stored_dimensions,
                                std::int64_t skipped);
  std::string_view class_name() const noexcept override { return "MemoryEmbeddingDimensionError"; }
};

}  // namespace korvel::errors
