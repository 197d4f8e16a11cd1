#include "korvel/memory/word_overlap.hpp"

#include <vector>

#include "korvel/host/internal/words.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::memory {

WordOverlap::WordOverlap(std::string_view query) : lowered_(host::unicode::lower(query)) {
  host::internal::for_each_word(lowered_,
                                [&](std::string_view word) { ids_.emplace(word, ids_.size()); });
}

double WordOverlap::share_in(std::string_view passage) const {
  if (ids_.empty()) return 0.0;
  const std::string lowered = host::unicode::lower(passage);
  std::vector<char> seen(ids_.size(), 0);
  std::size_t found = 0;
  host::internal::for_each_word(lowered, [&](std::string_view word) {
    const auto at = ids_.find(word);
    if (at == ids_.end() || seen[at->second]) return;
    seen[at->second] = 1;
    ++found;
  });
  return static_cast<double>(found) / static_cast<double>(ids_.size());
}

}  // namespace korvel::memory
