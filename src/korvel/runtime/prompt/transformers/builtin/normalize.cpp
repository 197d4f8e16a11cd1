#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "korvel/runtime/prompt/internal/trim.hpp"

namespace korvel::runtime::prompt {
namespace {

// The first position at or after `from` where `c` stands twice in a row, or npos. Eight bytes are
// tested at a time (stepping by seven, so a pair across two words is seen): prompts are long and
// pairs are rare, while single blanks are everywhere.
std::size_t find_pair(std::string_view text, std::size_t from, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
  std::size_t at = from;
  for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t) - 1) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    std::uint64_t x = word ^ pattern;  // a zero byte where `c` stands
    std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    std::uint64_t pair = zero & (zero >> 8);  // little-endian: byte k and byte k+1 both `c`
    if (pair != 0) return at + static_cast<std::size_t>(std::countr_zero(pair)) / 8;
  }
  for (; at + 1 < text.size(); ++at) {
    if (text[at] == c && text[at + 1] == c) return at;
  }
  return std::string_view::npos;
}

// `text` with every run of `min_run` (2 or more) or more `c` shortened to `keep` of them.
std::string shorten_runs(std::string_view text, char c, std::size_t min_run, std::size_t keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while ((at = find_pair(text, at, c)) != std::string_view::npos) {
    std::size_t end = text.find_first_not_of(c, at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at >= min_run) {
      out.append(text, copied, at - copied);
      out.append(keep, c);
      copied = end;
    }
    at = end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::string NormalizeTransformer::transform(const std::string& prompt,
                                            const PromptContext& /*context*/) const {
  std::string shortened = shorten_runs(shorten_runs(prompt, '\n', 3, 2), ' ', 2, 1);
  return std::string(internal::trim(shortened));
}

}  // namespace korvel::runtime::prompt
