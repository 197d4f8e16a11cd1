// The knowledge area's coded errors.
//
// `KnowledgeError` is the family root: one handler catches every knowledge failure, and `code()`
// tells them apart. Three classes fix their message, code and details from their arguments; the
// root, `KnowledgeRetrievalError` and `KnowledgeIngestError` take the root error's arguments
// unchanged (code "UNKNOWN_ERROR" unless one is given).
//
//   try {
//     throw KnowledgeSourceNotFoundError("doc-7");
//   } catch (const KnowledgeError& e) {
//     e.code();                // "KNOWLEDGE_SOURCE_NOT_FOUND"
//     e.details()["source_id"];  // "doc-7"
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::runtime::knowledge {

class KnowledgeError : public KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "KnowledgeError"; }
};

class KnowledgeRetrievalError : public KnowledgeError {
 public:
  using KnowledgeError::KnowledgeError;
  std::string_view class_name() const noexcept override { return "KnowledgeRetrievalError"; }
};

class KnowledgeIngestError : public KnowledgeError {
 public:
  using KnowledgeError::KnowledgeError;
  std::string_view class_name() const noexcept override { return "KnowledgeIngestError"; }
};

// "Knowledge source '<id>' not found"; code "KNOWLEDGE_SOURCE_NOT_FOUND"; details "source_id".
class KnowledgeSourceNotFoundError : public KnowledgeError {
 public:
  explicit KnowledgeSourceNotFoundError(std::string source_id);
  std::string_view class_name() const noexcept override { return "KnowledgeSourceNotFoundError"; }
};

// "Retrieval strategy '<name>' not found"; code "KNOWLEDGE_STRATEGY_NOT_FOUND"; details
// "strategy".
class KnowledgeStrategyNotFoundError : public KnowledgeError {
 public:
  explicit KnowledgeStrategyNotFoundError(std::string strategy);
  std::string_view class_name() const noexcept override { return "KnowledgeStrategyNotFoundError"; }
};

// "Token budget exceeded: requested <n>, budget <m>"; code "KNOWLEDGE_TOKEN_BUDGET_EXCEEDED";
// details "requested" then "budget", as integers.
class KnowledgeTokenBudgetExceeded : public KnowledgeError {
 public:
  KnowledgeTokenBudgetExceeded(std::int64_t requested, std::int64_t budget);
  std::string_view class_name() const noexcept override { return "KnowledgeTokenBudgetExceeded"; }
};

}  // namespace korvel::runtime::knowledge
