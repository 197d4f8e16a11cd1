#include "korvel/infrastructure/http/internal/copy_finder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace korvel::infrastructure::http::internal {
namespace {

// Every text over "ab" up to `length` characters.
std::vector<std::string> texts_over_ab(std::size_t length) {
  std::vector<std::string> texts = {""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() == length) continue;
    texts.push_back(texts[i] + "a");
    texts.push_back(texts[i] + "b");
  }
  return texts;
}

TEST(CopyFinder, FindsWhatASearchFromEachPlaceFinds) {
  // Patterns that overlap themselves ("aa", "aba", "abab") and texts that hold them overlapping,
  // touching and apart; each copy asked for from one past the last, or from further on.
  const std::vector<std::string> texts = texts_over_ab(8);
  for (const std::string& pattern : texts_over_ab(4)) {
    if (pattern.empty()) continue;
    for (const std::string& text : texts) {
      for (std::size_t skip = 1; skip <= 3; ++skip) {
        CopyFinder finder(text, pattern);
        std::size_t from = 0;
        for (;;) {
          const std::size_t at = finder.next(from);
          ASSERT_EQ(at, text.find(pattern, from))
              << "'" << pattern << "' in '" << text << "' from " << from;
          if (at == std::string::npos) break;
          from = at + skip;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvel::infrastructure::http::internal
