#include "korvel/runtime/knowledge/processing/post.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/processing/internal/candidate_access.hpp"
#include "korvel/runtime/knowledge/processing/internal/sequence_matcher.hpp"

namespace korvel::runtime::knowledge::processing {
using internal::content_of;
using internal::with_content;

std::string trim_overlap(const std::string& text, const std::string& previous,
                         const PostProcessingConfig& config) {
  const std::u32string current = host::unicode::to_code_points(text);
  const std::u32string before = host::unicode::to_code_points(previous);
  const std::int64_t bound =
      std::min<std::int64_t>({config.max_overlap_chars, static_cast<std::int64_t>(current.size()),
                              static_cast<std::int64_t>(before.size())});
  for (std::int64_t length = bound; length >= 1; --length) {
    const auto size = static_cast<std::size_t>(length);
    std::u32string_view suffix(before.data() + before.size() - size, size);
    std::u32string_view prefix(current.data(), size);
    // The shared characters bound the ratio: most lengths fail this cheap test.
    if (internal::size_ratio(internal::common_characters(suffix, prefix), size, size) <
        config.overlap_threshold)
      continue;
    auto blocks = internal::matching_blocks(suffix, prefix);
    if (internal::match_ratio(blocks, size, size) < config.overlap_threshold) continue;
    std::size_t largest = 0;
    for (const auto& block : blocks) largest = std::max(largest, block.size);
    if (largest > 0)
      return host::unicode::from_code_points(std::u32string_view(current).substr(largest));
  }
  return text;
}

async::Task<std::vector<Candidate>> OverlapTrimmer::process(std::vector<Candidate> candidates,
                                                            PostProcessingConfig config) {
  if (!config.enable_overlap_trimming || candidates.size() < 2) co_return candidates;
  std::vector<Candidate> out = candidates;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    std::string current = content_of(out[i + 1]);
    std::string trimmed = trim_overlap(current, content_of(out[i]), config);
    if (trimmed != current) out[i + 1] = with_content(out[i + 1], std::move(trimmed));
  }
  co_return out;
}

}  // namespace korvel::runtime::knowledge::processing
