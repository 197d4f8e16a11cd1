#include "korvel/runtime/knowledge/processing/post.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/processing/internal/candidate_access.hpp"
#include "korvel/runtime/knowledge/processing/internal/sequence_matcher.hpp"

namespace korvel::runtime::knowledge::processing {
using internal::content_of;
using internal::with_content;

namespace {

bool starts_code_point(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The byte offset after the first `count` code points of `text` (its size when shorter).
std::size_t after_code_points(std::string_view text, std::int64_t count) {
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_code_point(text[i])) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

// The byte offset where the last `count` code points of `text` start (0 when shorter).
std::size_t before_code_points(std::string_view text, std::int64_t count) {
  std::int64_t seen = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (starts_code_point(text[i]) && ++seen == count) return i;
  }
  return 0;
}

}  // namespace

std::string trim_overlap(const std::string& text, const std::string& previous,
                         const PostProcessingConfig& config) {
  if (config.max_overlap_chars <= 0) return text;
  // Only the window's worth of each text is ever compared.
  const std::int64_t window = config.max_overlap_chars;
  const std::u32string head = host::unicode::to_code_points(
      std::string_view(text).substr(0, after_code_points(text, window)));
  const std::u32string tail = host::unicode::to_code_points(
      std::string_view(previous).substr(before_code_points(previous, window)));
  const std::size_t bound = std::min(head.size(), tail.size());
  for (std::size_t size = bound; size >= 1; --size) {
    std::u32string_view suffix(tail.data() + tail.size() - size, size);
    std::u32string_view prefix(head.data(), size);
    // The shared characters bound the ratio: most lengths fail this cheap test.
    if (internal::size_ratio(internal::common_characters(suffix, prefix), size, size) <
        config.overlap_threshold)
      continue;
    auto blocks = internal::matching_blocks(suffix, prefix);
    if (internal::match_ratio(blocks, size, size) < config.overlap_threshold) continue;
    std::size_t largest = 0;
    for (const auto& block : blocks) largest = std::max(largest, block.size);
    if (largest > 0)
      return text.substr(after_code_points(text, static_cast<std::int64_t>(largest)));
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
