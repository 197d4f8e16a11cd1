// Token estimation and first-fit packaging of knowledge chunks into a token budget.
//
// A text's estimate is its length in code points divided by 4, at least 1 (no tokenizer).
// `TokenBudgetManager::apply_budget` walks the chunks in order and takes each one that still
// fits, skipping one that does not and going on with the next (first fit: a later, smaller chunk
// can still be taken). The context builder (context/context.hpp) uses the same estimate but
// stops at the first chunk that does not fit.
//
//   ContextPackagerImpl packager;
//   packager.estimate_tokens("12345678");   // 2
//   auto [taken, used] = packager.package(chunks, 150);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// The estimate of `text`: code points / 4, at least 1. ValueError for ill-formed UTF-8.
std::int64_t estimate_text_tokens(std::string_view text);

class TokenEstimator {
 public:
  virtual ~TokenEstimator() = default;
  // At least 1.
  virtual std::int64_t estimate(std::string_view text) const { return estimate_text_tokens(text); }
};

class TokenBudgetManager {
 public:
  // A new `TokenEstimator` when `estimator` is null.
  explicit TokenBudgetManager(std::shared_ptr<const TokenEstimator> estimator = nullptr);
  // The chunks that fit `budget` by first fit, in input order, and the tokens they use (one
  // estimate per chunk). A budget of 0 or less takes nothing with the default estimator.
  std::pair<std::vector<contracts::KnowledgeChunk>, std::int64_t> apply_budget(
      std::vector<contracts::KnowledgeChunk> chunks, std::int64_t budget) const;

 private:
  std::shared_ptr<const TokenEstimator> estimator_;
};

// The default packager, named "default": the estimator's estimate and the budget manager's
// first fit over that same estimator.
class ContextPackagerImpl : public ContextPackager {
 public:
  explicit ContextPackagerImpl(std::shared_ptr<const TokenEstimator> estimator = nullptr);
  std::string name() const override { return "default"; }
  std::int64_t estimate_tokens(std::string_view text) override;
  std::pair<std::vector<contracts::KnowledgeChunk>, std::int64_t> package(
      std::vector<contracts::KnowledgeChunk> chunks, std::int64_t budget) override;

 private:
  std::shared_ptr<const TokenEstimator> estimator_;
  TokenBudgetManager budget_manager_;
};

}  // namespace korvel::runtime::knowledge
