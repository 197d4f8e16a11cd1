// Finding the declared name a mistyped one most resembles, for "did you mean ...?" advice.
//
//   closest_name("backnd", {"backend", "url", "options"});   // "backend"
//   closest_name("colour", {"backend", "url", "options"});   // nullopt: nothing is close
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace korvel::host {

// The name of `names` nearest to `word` by edit distance (insertions, deletions, substitutions
// and swaps of neighbouring bytes), when it is close: at most one edit for words of up to five
// bytes, two up to eight, three beyond. The first of equally near names wins; nullopt when none
// is close or `word` is one of `names`.
std::optional<std::string_view> closest_name(std::string_view word,
                                             const std::vector<std::string_view>& names);

}  // namespace korvel::host
