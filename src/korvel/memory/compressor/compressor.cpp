#include "korvel/memory/compressor/compressor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <numeric>
#include <string_view>

#include "korvel/context/budget.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/internal/rounding.hpp"

namespace korvel::memory {

namespace {

std::int64_t cost(const RetrievalResult& result) {
  return context::estimate_tokens(result.entry->content);
}

std::int64_t total_cost(const Results& results) {
  std::int64_t total = 0;
  for (const RetrievalResult& result : results) total += cost(result);
  return total;
}

constexpr std::uint64_t ONES = 0x0101010101010101ULL;

// The eight bytes with 'A' to 'Z' lower-cased; every other byte, UTF-8 ones included, unchanged.
std::uint64_t fold_word(std::uint64_t word) noexcept {
  const std::uint64_t low7 = word & (0x7F * ONES);
  const std::uint64_t above_z = low7 + (0x7F - 'Z') * ONES;  // high bit set where a byte > 'Z'
  const std::uint64_t from_a = low7 + (0x80 - 'A') * ONES;   // high bit set where a byte >= 'A'
  const std::uint64_t upper = from_a & ~above_z & ~word & (0x80 * ONES);
  return word | (upper >> 2);
}

// The folded word at `at`, of `n` (at most 8) bytes, zero-filled.
std::uint64_t folded(const char* at, std::size_t n = 8) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, n);
  return fold_word(word);
}

struct FoldedHash {
  std::uint64_t hash;
  bool ascii;  // no byte of the text has its high bit set
};

// The keyed hash of `text` folded as `folded_equal` folds it (in `buffer`), so texts equal but for
// ASCII case hash alike and any others apart: a fold coarser than the equality's (bit 5 set in
// every byte would make '@' and '`', or digits and control bytes, alike) lets 2^k contents that
// differ only in such bytes hash alike under every key. Contents come from outside: keyed, no
// writer can pick ones that share a probe run.
FoldedHash folded_hash(std::string_view text, std::string& buffer) {
  buffer.resize(text.size());
  std::uint64_t bytes = 0;  // every word or-ed, for the high bits
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    bytes |= word;
    word = fold_word(word);
    std::memcpy(buffer.data() + at, &word, 8);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text.data() + at, text.size() - at);
  bytes |= tail;
  tail = fold_word(tail);
  std::memcpy(buffer.data() + at, &tail, text.size() - at);
  return {host::text_hash(buffer), (bytes & (0x80 * ONES)) == 0};
}

bool folded_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // repeats are mostly the very same text
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    if (folded(a.data() + at) != folded(b.data() + at)) return false;
  }
  return folded(a.data() + at, a.size() - at) == folded(b.data() + at, b.size() - at);
}

// Every ASCII whitespace character is at most a blank.
bool ascii_space(char c) {
  return static_cast<unsigned char>(c) <= ' ' &&
         host::unicode::isspace(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

// Deduplication compares contents lower-cased, without surrounding whitespace. An ASCII content
// is viewed in place, stripped, and compared with its ASCII case set aside; any other
// content is lower-cased and stripped into a key of its own. Keys of both kinds compare alike:
// a lower-cased key holds no ASCII capitals, so folding leaves it as it is.
class DedupKeys {
 public:
  struct Key {
    std::string_view text;
    std::uint64_t hash;
  };

  Key key(std::string_view content) {
    std::string_view text = content;
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    const FoldedHash folded = folded_hash(text, folded_);
    if (folded.ascii) return {text, folded.hash};
    const std::string& lowered =
        lowered_.emplace_front(host::unicode::strip(host::unicode::lower(content)));
    return {lowered, folded_hash(lowered, folded_).hash};
  }

 private:
  std::string folded_;  // the text last hashed, folded
  // Keys of non-ASCII contents: list nodes never move, and an empty list allocates nothing.
  std::forward_list<std::string> lowered_;
};

// Tells, position by position, whether a result is the first of its key. Results are read in
// input order and only as far as asked, so a caller that stops early leaves the rest unread.
class FirstOfKey {
 public:
  explicit FirstOfKey(const Results& results) : results_(results) {
    seen_.reserve(results.size());
    std::size_t slots = 16;
    while (slots < results.size() * 2) slots *= 2;
    table_.resize(slots);
    first_.resize(results.size());
  }

  // True when no result before `index` has the key of the result at `index`.
  bool operator()(std::size_t index) {
    for (; read_ <= index; ++read_)
      first_[read_] = insert(keys_.key(results_[read_].entry->content));
    return first_[index];
  }

 private:
  // Adds `key` unless an equal one is in; true when it was not.
  bool insert(const DedupKeys::Key& key) {
    const std::size_t mask = table_.size() - 1;
    std::size_t at = key.hash & mask;
    for (; table_[at] != 0; at = (at + 1) & mask) {
      const DedupKeys::Key& other = seen_[table_[at] - 1];
      if (other.hash == key.hash && folded_equal(other.text, key.text)) return false;
    }
    seen_.push_back(key);
    table_[at] = static_cast<std::uint32_t>(seen_.size());
    return true;
  }

  const Results& results_;
  DedupKeys keys_;
  std::vector<DedupKeys::Key> seen_;  // the distinct keys, in order of first sight
  std::vector<std::uint32_t> table_;  // a distinct key's place in `seen_` + 1; 0: empty
  std::vector<bool> first_;           // per position read
  std::size_t read_ = 0;              // positions before this one are read
};

// The position of each result whose key no earlier result has, ascending.
std::vector<std::size_t> distinct_positions(const Results& results) {
  FirstOfKey first(results);
  std::vector<std::size_t> positions;
  positions.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (first(i)) positions.push_back(i);
  }
  return positions;
}

// Of `ranking` (positions, ascending), those `eligible` accepts, taken by descending score (ties:
// earlier first) until the next would pass `budget`, ascending. `eligible` is asked in ranking
// order, and only about the part of the ranking that is read.
template <class Eligible>
std::vector<std::size_t> best_within(const Results& results, std::vector<std::size_t> ranking,
                                     std::int64_t budget, Eligible&& eligible) {
  std::vector<std::size_t> positions;
  positions.reserve(ranking.size());
  std::int64_t total = 0;
  // Takes the next of the ranking unless it is not eligible; false once it does not fit.
  auto take = [&](std::size_t index) {
    if (!eligible(index)) return true;
    const std::int64_t c = cost(results[index]);
    if (total + c > budget) return false;
    total += c;
    positions.push_back(index);
    return true;
  };
  // Takes the ranking in its order until one does not fit.
  auto take_in_order = [&] {
    for (std::size_t index : ranking) {
      if (!take(index)) break;
    }
  };
  const auto higher = [&](std::size_t a, std::size_t b) {
    return results[a].score > results[b].score;
  };
  const bool unordered = std::any_of(ranking.begin(), ranking.end(),
                                     [&](std::size_t i) { return std::isnan(results[i].score); });
  if (unordered) {
    // NaN scores order nothing: the stable sort keeps its own rule for them.
    std::stable_sort(ranking.begin(), ranking.end(), higher);
    take_in_order();
  } else if (std::is_sorted(ranking.begin(), ranking.end(), higher)) {
    // Results mostly come best first: their order is then the ranking (ties in input order).
    take_in_order();
  } else {
    // Only the leading part of the ranking is read: a heap yields it in the stable order (score
    // first, then position) without sorting the rest.
    const auto after = [&](std::size_t a, std::size_t b) {
      return results[a].score < results[b].score || (results[a].score == results[b].score && a > b);
    };
    std::make_heap(ranking.begin(), ranking.end(), after);
    for (auto end = ranking.end(); end != ranking.begin(); --end) {
      std::pop_heap(ranking.begin(), end, after);
      if (!take(*(end - 1))) break;
    }
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

std::vector<std::size_t> all_positions(const Results& results) {
  std::vector<std::size_t> all(results.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

bool any_nan(const Results& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const RetrievalResult& result) { return std::isnan(result.score); });
}

bool every(std::size_t) { return true; }

// Keeps the results at `positions` (ascending) in their order; the others go. Ascending positions
// only ever move a result forward, so the compaction is in place.
void keep_only(Results& results, std::vector<std::size_t> positions) {
  std::size_t kept = 0;
  for (std::size_t index : positions) {
    if (kept != index) results[kept] = std::move(results[index]);
    ++kept;
  }
  // The positions go first: a block their size, freed after the many small ones the dropped
  // results free, makes the allocator sweep all of those at once.
  positions = std::vector<std::size_t>();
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
  keep_only(results, best_within(results, all_positions(results), budget, every));
  co_return results;
}

async::Task<Results> HybridCompression::compress(Results results, std::int64_t budget) {
  // Deduplication then priority, chosen by position: only the survivors move, once. Without NaN
  // scores the ranking is a strict order, so it may run over every result and skip the repeats as
  // it meets them: deduplication then reads the results only as far as the best that fit.
  if (any_nan(results)) {
    keep_only(results, best_within(results, distinct_positions(results), budget, every));
  } else {
    keep_only(results, best_within(results, all_positions(results), budget, FirstOfKey(results)));
  }
  co_return co_await truncate_.compress(std::move(results), budget);
}

ContextCompressor::ContextCompressor(std::shared_ptr<CompressionStrategy> strategy, bool debug)
    : strategy_(strategy ? std::move(strategy) : std::make_shared<HybridCompression>()),
      debug_(debug) {}

async::Task<Results> ContextCompressor::compress(Results results, std::int64_t budget) {
  if (results.empty()) co_return Results{};
  // The timing and the cost of what is returned only feed the debug event.
  const double start = debug_ ? host::monotonic_ms() : 0.0;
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
  if (debug_) {
    const std::int64_t after = total_cost(output);
    const double elapsed = host::monotonic_ms() - start;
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
