// Which placeholders occur in a text, for many placeholders at once. Not part of the interface.
#pragma once

#include <string_view>
#include <vector>

namespace korvel::config::internal {

// Answers, for placeholder pieces of the form "${" + text without '}' + "}", whether each occurs
// in the text given at construction. One search of the whole text per piece would cost the text's
// length for each of a setting's many placeholders; this costs a sort of the text's pieces once
// and a binary search per question. The text must outlive the object.
class PlaceholderOccurrences {
 public:
  explicit PlaceholderOccurrences(std::string_view text);

  // True when `piece` (as above) is a substring of the text.
  bool contains(std::string_view piece) const;

 private:
  // The text cut after each '}' (what follows the last '}' cannot hold a piece), ordered by
  // their reversed text: a piece holds no '}' before its last character, so it occurs exactly
  // where it ends one of these.
  std::vector<std::string_view> closed_runs_;
};

}  // namespace korvel::config::internal
