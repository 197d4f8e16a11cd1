#include "korvel/memory/compressor/compressor.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "korvel/context/budget.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/internal/rounding.hpp"

namespace korvel::memory {

namespace {

std::int64_t cost(const RetrievalResult& result) {
  return context::estimate_tokens(result.entry.content);
}

std::int64_t total_cost(const Results& results) {
  std::int64_t total = 0;
  for (const RetrievalResult& result : results) total += cost(result);
  return total;
}

const logging::Logger& compressor_logger() {
  static const logging::Logger logger("memory.compressor");
  return logger;
}

}  // namespace

async::Task<Results> TruncateStrategy::compress(Results results, std::int64_t budget) {
  std::int64_t total = 0;
  std::size_t kept = 0;
  for (; kept < results.size(); ++kept) {
    const std::int64_t c = cost(results[kept]);
    if (total + c > budget) break;
    total += c;
  }
  results.resize(kept);
  co_return results;
}

async::Task<Results> DeduplicateStrategy::compress(Results results, std::int64_t) {
  std::unordered_set<std::string> seen;
  seen.reserve(results.size());
  std::size_t kept = 0;  // results are compacted in place: a result before the first repeat stays
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!seen.insert(host::unicode::strip(host::unicode::lower(results[i].entry.content))).second) {
      continue;
    }
    if (kept != i) results[kept] = std::move(results[i]);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  co_return results;
}

async::Task<Results> PriorityStrategy::compress(Results results, std::int64_t budget) {
  std::vector<std::size_t> ranking(results.size());
  std::iota(ranking.begin(), ranking.end(), std::size_t{0});
  std::stable_sort(ranking.begin(), ranking.end(), [&](std::size_t a, std::size_t b) {
    return results[a].score > results[b].score;
  });
  std::vector<std::size_t> selected;
  std::int64_t total = 0;
  for (std::size_t index : ranking) {
    const std::int64_t c = cost(results[index]);
    if (total + c > budget) break;
    total += c;
    selected.push_back(index);
  }
  std::sort(selected.begin(), selected.end());
  // Compacted in place: ascending positions only ever move a result forward.
  std::size_t kept = 0;
  for (std::size_t index : selected) {
    if (kept != index) results[kept] = std::move(results[index]);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  co_return results;
}

async::Task<Results> HybridCompression::compress(Results results, std::int64_t budget) {
  Results distinct = co_await dedup_.compress(std::move(results), budget);
  Results best = co_await priority_.compress(std::move(distinct), budget);
  co_return co_await truncate_.compress(std::move(best), budget);
}

ContextCompressor::ContextCompressor(std::shared_ptr<CompressionStrategy> strategy, bool debug)
    : strategy_(strategy ? std::move(strategy) : std::make_shared<HybridCompression>()),
      debug_(debug) {}

async::Task<Results> ContextCompressor::compress(Results results, std::int64_t budget) {
  if (results.empty()) co_return Results{};
  const double start = host::monotonic_ms();
  const std::int64_t before = total_cost(results);
  if (before <= budget) {
    if (debug_) {
      compressor_logger().debug(
          "compressor_no_compression",
          {{"results_in", results.size()}, {"tokens", before}, {"budget", budget}});
    }
    co_return results;
  }
  const std::size_t count_before = results.size();
  Results output = co_await strategy_->compress(std::move(results), budget);
  const std::int64_t after = total_cost(output);
  const double elapsed = host::monotonic_ms() - start;
  if (debug_) {
    compressor_logger().debug("compressor_completed",
                              {{"results_before", count_before},
                               {"results_after", output.size()},
                               {"results_removed", static_cast<std::int64_t>(count_before) -
                                                       static_cast<std::int64_t>(output.size())},
                               {"tokens_before", before},
                               {"tokens_after", after},
                               {"tokens_saved", before - after},
                               {"budget", budget},
                               {"strategy", strategy_->type_name()},
                               {"latency_ms", internal::round_digits(elapsed, 2)}});
  }
  co_return output;
}

}  // namespace korvel::memory
