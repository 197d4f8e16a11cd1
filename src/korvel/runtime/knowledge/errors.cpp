#include "korvel/runtime/knowledge/errors.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge {

KnowledgeSourceNotFoundError::KnowledgeSourceNotFoundError(std::string source_id)
    : KnowledgeError(fmt::format("Knowledge source '{}' not found", source_id),
                     "KNOWLEDGE_SOURCE_NOT_FOUND",
                     Value{{"source_id", errors::cleaned(source_id)}}) {}

KnowledgeStrategyNotFoundError::KnowledgeStrategyNotFoundError(std::string strategy)
    : KnowledgeError(fmt::format("Retrieval strategy '{}' not found", strategy),
                     "KNOWLEDGE_STRATEGY_NOT_FOUND",
                     Value{{"strategy", errors::cleaned(strategy)}}) {}

KnowledgeTokenBudgetExceeded::KnowledgeTokenBudgetExceeded(std::int64_t requested,
                                                           std::int64_t budget)
    : KnowledgeError(
          fmt::format("Token budget exceeded: requested {}, budget {}", requested, budget),
          "KNOWLEDGE_TOKEN_BUDGET_EXCEEDED", Value{{"requested", requested}, {"budget", budget}}) {}

}  // namespace korvel::runtime::knowledge
