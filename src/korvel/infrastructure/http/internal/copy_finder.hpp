// Finds the copies of a pattern in a text, overlapping ones too, reading the text once from front
// to back: time linear in the text and the pattern, however the copies overlap.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvel::infrastructure::http::internal {

class CopyFinder {
 public:
  // `text` and `pattern` (not empty) must outlive the finder.
  CopyFinder(std::string_view text, std::string_view pattern);

  // Where the first copy of the pattern that begins at `from` or later begins (npos without
  // one), as `text.find(pattern, from)`. `from` must lie past the copy found last.
  std::size_t next(std::size_t from);

 private:
  std::string_view text_;
  std::string_view pattern_;
  // borders_[i]: the length of the longest proper prefix of the pattern's first i + 1 characters
  // that also ends them.
  std::vector<std::size_t> borders_;
  std::size_t read_ = 0;     // the text is read up to here
  std::size_t matched_ = 0;  // how much of the pattern the text read ends with
};

}  // namespace korvel::infrastructure::http::internal
