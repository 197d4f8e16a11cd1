#include "korvel/infrastructure/http/internal/copy_finder.hpp"

namespace korvel::infrastructure::http::internal {

CopyFinder::CopyFinder(std::string_view text, std::string_view pattern)
    : text_(text), pattern_(pattern), borders_(pattern.size(), 0) {
  std::size_t border = 0;
  for (std::size_t i = 1; i < pattern_.size(); ++i) {
    while (border > 0 && pattern_[i] != pattern_[border]) border = borders_[border - 1];
    if (pattern_[i] == pattern_[border]) ++border;
    borders_[i] = border;
  }
}

std::size_t CopyFinder::next(std::size_t from) {
  // A copy from `from` on owes nothing to the text before it.
  if (from > read_) {
    read_ = from;
    matched_ = 0;
  }
  while (read_ < text_.size()) {
    if (matched_ == pattern_.size()) matched_ = borders_[matched_ - 1];
    const char c = text_[read_++];
    while (matched_ > 0 && c != pattern_[matched_]) matched_ = borders_[matched_ - 1];
    if (c == pattern_[matched_]) ++matched_;
    if (matched_ == pattern_.size() && read_ - matched_ >= from) return read_ - matched_;
  }
  return std::string_view::npos;
}

}  // namespace korvel::infrastructure::http::internal
