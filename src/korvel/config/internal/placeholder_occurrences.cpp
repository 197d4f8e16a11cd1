#include "korvel/config/internal/placeholder_occurrences.hpp"

#include <algorithm>

namespace korvel::config::internal {
namespace {

// Orders texts by their characters read from the end.
bool reversed_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

}  // namespace

PlaceholderOccurrences::PlaceholderOccurrences(std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t close = text.find('}'); close != std::string_view::npos;
       close = text.find('}', close + 1)) {
    closed_runs_.push_back(text.substr(run_start, close + 1 - run_start));
    run_start = close + 1;
  }
  std::sort(closed_runs_.begin(), closed_runs_.end(), reversed_less);
}

bool PlaceholderOccurrences::contains(std::string_view piece) const {
  // The runs that end with `piece` sit together, from the first one not below it.
  const auto found =
      std::lower_bound(closed_runs_.begin(), closed_runs_.end(), piece, reversed_less);
  return found != closed_runs_.end() && found->ends_with(piece);
}

}  // namespace korvel::config::internal
