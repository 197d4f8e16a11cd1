// Text cutting for ingestion that counts code points over UTF-8: the code-point index of one
// document, fixed-size windows, the overlap between neighbouring segments and the Markdown
// header sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runtime::knowledge::pipeline::internal {

// The number of code points of `text`, which must be well-formed UTF-8 (continuation bytes are
// not counted).
std::size_t code_point_count(std::string_view text) noexcept;

// The last `count` code points of `text` (well-formed UTF-8), the whole text when it is shorter.
std::string_view last_code_points(std::string_view text, std::size_t count) noexcept;

// The byte offset of every code point of one text, built once so that windows cost no rescan.
// ASCII text needs no table: code point i is byte i.
class CodePointIndex {
 public:
  // ValueError when `text` is not UTF-8 (lone surrogates pass, as everywhere in the host).
  explicit CodePointIndex(std::string_view text);

  std::size_t size() const noexcept { return size_; }
  // The byte offset of code point `index` (`index` == size() gives the text's byte length).
  std::size_t byte_offset(std::size_t index) const noexcept {
    return ascii_ ? index : offsets_[index];
  }

 private:
  bool ascii_ = true;
  std::size_t size_ = 0;
  std::vector<std::size_t> offsets_{};
};

// One fixed-size window: its byte span and its start in code points.
struct Window {
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  std::int64_t offset = 0;
};

// Windows of `size` code points starting every `size - overlap` (every `size` when that step is
// not positive) while the start lies inside the text; an empty text has none. ValueError for a
// `size` that is not positive (no window could ever advance).
std::vector<Window> fixed_windows(std::string_view text, std::int64_t size, std::int64_t overlap);

// Each segment after the first gains the last `overlap` code points of the segment before it (as
// given, never as extended) and one blank in front; a segment after an empty one stays as it is.
// `segments` comes back unchanged when `overlap` ≤ 0 or it holds fewer than two segments.
std::vector<std::string> apply_overlap(std::vector<std::string> segments, std::int64_t overlap);

}  // namespace korvel::runtime::knowledge::pipeline::internal
