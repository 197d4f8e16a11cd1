// Gestalt pattern matching (Ratcliff/Obershelp) over code points, with no junk and the
// popularity rule for second strings of 200 characters or more.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvel::runtime::knowledge::processing::internal {

struct MatchBlock {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
};

// The matching blocks of `a` and `b`, merged, ending with a block of size 0 at both ends.
std::vector<MatchBlock> matching_blocks(std::u32string_view a, std::u32string_view b);

// 2 * matched / (|a| + |b|) over `blocks`; 1.0 for two empty strings.
double match_ratio(const std::vector<MatchBlock>& blocks, std::size_t a_size, std::size_t b_size);

// 2 * matched / (|a| + |b|); 1.0 for two empty strings.
double size_ratio(std::size_t matched, std::size_t a_size, std::size_t b_size);

// How many characters `a` and `b` share, counted as multisets: no matching can pair more, so
// its ratio bounds the match ratio from above.
std::size_t common_characters(std::u32string_view a, std::u32string_view b);

}  // namespace korvel::runtime::knowledge::processing::internal
