#include "korvel/runtime/knowledge/processing/internal/sequence_matcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "korvel/host/hash_tables.hpp"

namespace korvel::runtime::knowledge::processing::internal {
namespace {

// The positions of every character of `b` in ascending order, as chains: `first(c)`, then
// `next(j)` until -1. Popular characters (of a second string of 200 or more) have no positions.
// Characters below 128 are found without hashing: overlaps are mostly such text.
class PositionIndex {
 public:
  explicit PositionIndex(std::u32string_view b) : next_(b.size(), -1) {
    ascii_.fill(-1);
    std::array<std::size_t, 128> ascii_count{};
    host::HashMap<char32_t, std::size_t> other_count;
    for (std::size_t j = b.size(); j-- > 0;) {
      std::int32_t& head = head_of(b[j]);
      next_[j] = head;
      head = static_cast<std::int32_t>(j);
      if (b[j] < 128) {
        ++ascii_count[b[j]];
      } else {
        ++other_count[b[j]];
      }
    }
    if (b.size() < 200) return;
    const std::size_t most = b.size() / 100 + 1;
    for (std::size_t c = 0; c < 128; ++c)
      if (ascii_count[c] > most) ascii_[c] = -1;
    for (const auto& [c, count] : other_count)
      if (count > most) other_[c] = -1;
  }

  std::int32_t first(char32_t c) const {
    if (c < 128) return ascii_[c];
    auto it = other_.find(c);
    return it == other_.end() ? -1 : it->second;
  }
  std::int32_t next(std::size_t j) const { return next_[j]; }

 private:
  std::int32_t& head_of(char32_t c) {
    if (c < 128) return ascii_[c];
    return other_.try_emplace(c, -1).first->second;
  }

  std::array<std::int32_t, 128> ascii_{};
  host::HashMap<char32_t, std::int32_t> other_;
  std::vector<std::int32_t> next_;
};

// Lengths of the runs of equal characters that end in one row of `a`, indexed by their end in
// `b` plus one. Two tables alternate by row; an entry counts only when stamped with the row
// before, so no table is ever cleared. Stamps grow across all searches of one matching.
struct RunTable {
  explicit RunTable(std::size_t b_size) {
    for (auto& rows : table) rows.assign(b_size + 1, Entry{});
  }
  struct Entry {
    std::size_t length = 0;
    std::size_t row = 0;  // stamp, from 1
  };
  std::array<std::vector<Entry>, 2> table;
  std::size_t next_row = 1;
};

MatchBlock longest_match(std::u32string_view a, std::u32string_view b, const PositionIndex& index,
                         RunTable& runs, std::size_t alo, std::size_t ahi, std::size_t blo,
                         std::size_t bhi) {
  std::size_t best_i = alo, best_j = blo, best = 0;
  // The row before the first has a stamp of its own, so it holds no runs.
  const std::size_t base = runs.next_row + 1;
  runs.next_row = base + (ahi - alo) + 1;
  for (std::size_t i = alo; i < ahi; ++i) {
    const std::size_t row = base + (i - alo);
    const std::vector<RunTable::Entry>& before = runs.table[(row - 1) & 1];
    std::vector<RunTable::Entry>& current = runs.table[row & 1];
    for (std::int32_t at = index.first(a[i]); at >= 0; at = index.next(static_cast<size_t>(at))) {
      const auto j = static_cast<std::size_t>(at);
      if (j < blo) continue;
      if (j >= bhi) break;
      const RunTable::Entry& left = before[j];
      const std::size_t k = (left.row == row - 1 ? left.length : 0) + 1;
      current[j + 1] = {k, row};
      if (k > best) {
        best_i = i + 1 - k;
        best_j = j + 1 - k;
        best = k;
      }
    }
  }
  while (best_i > alo && best_j > blo && a[best_i - 1] == b[best_j - 1]) {
    --best_i;
    --best_j;
    ++best;
  }
  while (best_i + best < ahi && best_j + best < bhi && a[best_i + best] == b[best_j + best]) ++best;
  return {best_i, best_j, best};
}

}  // namespace

std::vector<MatchBlock> matching_blocks(std::u32string_view a, std::u32string_view b) {
  const PositionIndex index(b);
  RunTable table(b.size());
  struct Region {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<Region> queue{{0, a.size(), 0, b.size()}};
  std::vector<MatchBlock> found;
  while (!queue.empty()) {
    Region r = queue.back();
    queue.pop_back();
    MatchBlock m = longest_match(a, b, index, table, r.alo, r.ahi, r.blo, r.bhi);
    if (m.size == 0) continue;
    found.push_back(m);
    if (r.alo < m.a && r.blo < m.b) queue.push_back({r.alo, m.a, r.blo, m.b});
    if (m.a + m.size < r.ahi && m.b + m.size < r.bhi) {
      queue.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
  }
  std::sort(found.begin(), found.end(), [](const MatchBlock& x, const MatchBlock& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  std::vector<MatchBlock> merged;
  for (const auto& block : found) {
    if (!merged.empty() && merged.back().a + merged.back().size == block.a &&
        merged.back().b + merged.back().size == block.b) {
      merged.back().size += block.size;
    } else {
      merged.push_back(block);
    }
  }
  merged.push_back({a.size(), b.size(), 0});
  return merged;
}

std::size_t common_characters(std::u32string_view a, std::u32string_view b) {
  std::array<std::size_t, 128> ascii{};
  host::HashMap<char32_t, std::size_t> other;
  for (char32_t c : b) {
    if (c < 128) {
      ++ascii[c];
    } else {
      ++other[c];
    }
  }
  std::size_t common = 0;
  for (char32_t c : a) {
    std::size_t* left = nullptr;
    if (c < 128) {
      left = &ascii[c];
    } else if (auto it = other.find(c); it != other.end()) {
      left = &it->second;
    }
    if (left && *left > 0) {
      --*left;
      ++common;
    }
  }
  return common;
}

double match_ratio(const std::vector<MatchBlock>& blocks, std::size_t a_size, std::size_t b_size) {
  std::size_t matched = 0;
  for (const auto& block : blocks) matched += block.size;
  return size_ratio(matched, a_size, b_size);
}

double size_ratio(std::size_t matched, std::size_t a_size, std::size_t b_size) {
  const std::size_t total = a_size + b_size;
  return total == 0 ? 1.0 : 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

}  // namespace korvel::runtime::knowledge::processing::internal
