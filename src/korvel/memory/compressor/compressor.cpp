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

bool plain_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80 &&
         !host::unicode::isspace(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

// What deduplication compares: the content lower-cased, without surrounding whitespace.
std::string dedup_key(std::string_view content) {
  std::string key = host::unicode::lower(content);
  // Ends that are ASCII and no whitespace leave nothing to strip: no second copy.
  if (key.empty() || (plain_ascii(key.front()) && plain_ascii(key.back()))) return key;
  return host::unicode::strip(key);
}

// The position of each result whose key no earlier result has, ascending.
std::vector<std::size_t> distinct_positions(const Results& results) {
  std::unordered_set<std::string> seen;
  seen.reserve(results.size());
  std::vector<std::size_t> positions;
  positions.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (seen.insert(dedup_key(results[i].entry.content)).second) positions.push_back(i);
  }
  return positions;
}

// Of `positions` (ascending), those taken by descending score (ties: earlier first) until the
// next would pass `budget`, ascending.
std::vector<std::size_t> best_within(const Results& results, std::vector<std::size_t> positions,
                                     std::int64_t budget) {
  std::vector<std::size_t> ranking = positions;
  std::stable_sort(ranking.begin(), ranking.end(), [&](std::size_t a, std::size_t b) {
    return results[a].score > results[b].score;
  });
  positions.clear();
  std::int64_t total = 0;
  for (std::size_t index : ranking) {
    const std::int64_t c = cost(results[index]);
    if (total + c > budget) break;
    total += c;
    positions.push_back(index);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// Keeps the results at `positions` (ascending) in their order; the others go. Ascending positions
// only ever move a result forward, so the compaction is in place.
void keep_only(Results& results, const std::vector<std::size_t>& positions) {
  std::size_t kept = 0;
  for (std::size_t index : positions) {
    if (kept != index) results[kept] = std::move(results[index]);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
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
  keep_only(results, distinct_positions(results));
  co_return results;
}

async::Task<Results> PriorityStrategy::compress(Results results, std::int64_t budget) {
  std::vector<std::size_t> all(results.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  keep_only(results, best_within(results, std::move(all), budget));
  co_return results;
}

async::Task<Results> HybridCompression::compress(Results results, std::int64_t budget) {
  // Deduplication then priority, chosen by position: only the survivors move, once.
  keep_only(results, best_within(results, distinct_positions(results), budget));
  co_return co_await truncate_.compress(std::move(results), budget);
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
