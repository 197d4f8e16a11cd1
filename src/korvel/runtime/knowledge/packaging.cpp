#include "korvel/runtime/knowledge/packaging.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::knowledge {

std::int64_t estimate_text_tokens(std::string_view text) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(unicode::length(text) / 4));
}

TokenBudgetManager::TokenBudgetManager(std::shared_ptr<const TokenEstimator> estimator)
    : estimator_(estimator ? std::move(estimator) : std::make_shared<const TokenEstimator>()) {}

std::pair<std::vector<contracts::KnowledgeChunk>, std::int64_t> TokenBudgetManager::apply_budget(
    std::vector<contracts::KnowledgeChunk> chunks, std::int64_t budget) const {
  std::vector<contracts::KnowledgeChunk> selected;
  std::int64_t used = 0;
  for (auto& chunk : chunks) {
    const std::int64_t tokens = estimator_->estimate(chunk.content);
    if (used + tokens <= budget) {
      selected.push_back(std::move(chunk));
      used += tokens;
    }
  }
  return {std::move(selected), used};
}

ContextPackagerImpl::ContextPackagerImpl(std::shared_ptr<const TokenEstimator> estimator)
    : estimator_(estimator ? std::move(estimator) : std::make_shared<const TokenEstimator>()),
      budget_manager_(estimator_) {}

std::int64_t ContextPackagerImpl::estimate_tokens(std::string_view text) {
  return estimator_->estimate(text);
}

std::pair<std::vector<contracts::KnowledgeChunk>, std::int64_t> ContextPackagerImpl::package(
    std::vector<contracts::KnowledgeChunk> chunks, std::int64_t budget) {
  return budget_manager_.apply_budget(std::move(chunks), budget);
}

}  // namespace korvel::runtime::knowledge
