#include "korvel/runtime/knowledge/processing/internal/sequence_matcher.hpp"

#include <algorithm>
#include <unordered_map>

namespace korvel::runtime::knowledge::processing::internal {
namespace {

using Index = std::unordered_map<char32_t, std::vector<std::size_t>>;

Index index_of(std::u32string_view b) {
  Index b2j;
  for (std::size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
  if (b.size() >= 200) {
    const std::size_t most = b.size() / 100 + 1;
    for (auto it = b2j.begin(); it != b2j.end();) {
      it = it->second.size() > most ? b2j.erase(it) : std::next(it);
    }
  }
  return b2j;
}

MatchBlock longest_match(std::u32string_view a, std::u32string_view b, const Index& b2j,
                         std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  std::size_t best_i = alo, best_j = blo, best = 0;
  std::unordered_map<std::size_t, std::size_t> run, next_run;
  for (std::size_t i = alo; i < ahi; ++i) {
    next_run.clear();
    auto found = b2j.find(a[i]);
    if (found != b2j.end()) {
      for (std::size_t j : found->second) {
        if (j < blo) continue;
        if (j >= bhi) break;
        auto before = j > 0 ? run.find(j - 1) : run.end();
        std::size_t k = (before == run.end() ? 0 : before->second) + 1;
        next_run[j] = k;
        if (k > best) {
          best_i = i + 1 - k;
          best_j = j + 1 - k;
          best = k;
        }
      }
    }
    std::swap(run, next_run);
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
  const Index b2j = index_of(b);
  struct Region {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<Region> queue{{0, a.size(), 0, b.size()}};
  std::vector<MatchBlock> found;
  while (!queue.empty()) {
    Region r = queue.back();
    queue.pop_back();
    MatchBlock m = longest_match(a, b, b2j, r.alo, r.ahi, r.blo, r.bhi);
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

double match_ratio(const std::vector<MatchBlock>& blocks, std::size_t a_size, std::size_t b_size) {
  std::size_t matched = 0;
  for (const auto& block : blocks) matched += block.size;
  const std::size_t total = a_size + b_size;
  return total == 0 ? 1.0 : 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

}  // namespace korvel::runtime::knowledge::processing::internal
