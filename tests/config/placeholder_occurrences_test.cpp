#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "korvel/config/internal/placeholder_occurrences.hpp"

namespace korvel::config::internal {
namespace {

TEST(PlaceholderOccurrences, FindsAPieceWhereverItEndsARunOfTheText) {
  struct Case {
    const char* text;
    const char* piece;
    bool found;
  };
  const Case cases[] = {
      {"${A}", "${A}", true},
      {"redis://:***@host/${DB}", "${DB}", true},
      {"redis://:***@host/${DB}", "${PW}", false},
      {"x}y${A}z", "${A}", true},      // after an earlier '}'
      {"${A${B}", "${B}", true},       // the tail of a run
      {"${A${B}", "${A${B}", true},    // the whole run
      {"${AB}", "${B}", false},        // a tail that is no placeholder in the text
      {"${A", "${A}", false},          // never closed
      {"${A}}", "${A}", true},         // an empty run after it
      {"${B}${A}${C}", "${A}", true},  // among others, not in order
      {"", "${A}", false},
      {"}}}", "${A}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.piece);
    EXPECT_EQ(PlaceholderOccurrences(c.text).contains(c.piece), c.found);
  }
}

// Over texts made of the few characters placeholders are built from, every piece a setting can
// hold gets the answer of a plain search of the whole text.
TEST(PlaceholderOccurrences, AnswersAsASearchOfTheWholeTextDoes) {
  std::mt19937 random(7);
  const std::string alphabet = "${}AB";
  const auto draw = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string text = draw(random() % 24);
    const PlaceholderOccurrences occurrences(text);
    // The text's own pieces, and drawn ones.
    std::vector<std::string> pieces;
    for (auto start = text.find("${"); start != std::string::npos;
         start = text.find("${", start + 1)) {
      const auto close = text.find('}', start + 2);
      if (close != std::string::npos && close > start + 2) {
        pieces.push_back(text.substr(start, close + 1 - start));
      }
    }
    for (int drawn = 0; drawn < 8; ++drawn) {
      std::string inner = draw(1 + random() % 5);
      std::erase(inner, '}');
      if (!inner.empty()) pieces.push_back("${" + inner + "}");
    }
    for (const auto& piece : pieces) {
      SCOPED_TRACE(text + " / " + piece);
      EXPECT_EQ(occurrences.contains(piece), text.find(piece) != std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvel::config::internal
