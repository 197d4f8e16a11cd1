// Fits scored memory results into a token budget, four characters a token.
//
// `ContextCompressor` returns the input untouched when it fits; otherwise a strategy reduces it:
// truncation in input order, deduplication by case- and edge-blank-insensitive content, the
// best-scored results that fit (kept in input order), or the hybrid of all three (the default).
// Strategies never build results of their own: every output holds input results, in input order.
// It lives in its own package because the token estimate is the prompt context's, which sits
// above the memory vocabulary.
//
//   ContextCompressor compressor;                          // hybrid, no debug events
//   auto fitted = co_await compressor.compress(std::move(hits), plan.budget);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/memory/retrieval.hpp"

namespace korvel::memory {

using Results = std::vector<RetrievalResult>;

class CompressionStrategy {
 public:
  virtual ~CompressionStrategy() = default;
  virtual async::Task<Results> compress(Results results, std::int64_t budget) = 0;
  // The name debug events report for this strategy.
  virtual std::string type_name() const = 0;
};

// The longest input-order prefix whose total fits.
class TruncateStrategy : public CompressionStrategy {
 public:
  async::Task<Results> compress(Results results, std::int64_t budget) override;
  std::string type_name() const override { return "TruncateStrategy"; }
};

// The first result of every content; the budget is not read.
class DeduplicateStrategy : public CompressionStrategy {
 public:
  async::Task<Results> compress(Results results, std::int64_t budget) override;
  std::string type_name() const override { return "DeduplicateStrategy"; }
};

// The longest prefix of the stable best-score-first ranking whose total fits, in input order.
class PriorityStrategy : public CompressionStrategy {
 public:
  async::Task<Results> compress(Results results, std::int64_t budget) override;
  std::string type_name() const override { return "PriorityStrategy"; }
};

// Deduplication, then priority, then truncation.
class HybridCompression : public CompressionStrategy {
 public:
  async::Task<Results> compress(Results results, std::int64_t budget) override;
  std::string type_name() const override { return "HybridCompression"; }

 private:
  TruncateStrategy truncate_;
};

class ContextCompressor {
 public:
  explicit ContextCompressor(std::shared_ptr<CompressionStrategy> strategy = nullptr,
                             bool debug = false);

  // The input itself when its total fits `budget`, else what the strategy returns (unchecked).
  // Errors of the strategy pass through.
  async::Task<Results> compress(Results results, std::int64_t budget);

 private:
  std::shared_ptr<CompressionStrategy> strategy_;
  bool debug_;
};

}  // namespace korvel::memory
