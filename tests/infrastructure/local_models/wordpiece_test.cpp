#include "korvel/infrastructure/local_models/wordpiece.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::local_models {
namespace {

using Pieces = std::vector<std::string>;

std::vector<std::string> vocabulary() {
  return {"[PAD]", "[UNK]", "[CLS]",  "[SEP]",  "hello", "play",  "##ing",
          ",",     "!",     "\u4e2d", "\u56fd", "cafe",  "Hello", "##s"};
}

TEST(WordPiece, SplitsTextIntoVocabularyPieces) {
  const WordPiece lower(vocabulary(), {.max_word_chars = 8});
  const WordPiece cased(vocabulary(), {.lower_case = false});
  struct Case {
    std::string text;
    Pieces lower, cased;
  };
  for (const Case& c : {
           Case{"H\u00e9llo, playing!",
                {"hello", ",", "play", "##ing", "!"},
                {"[UNK]", ",", "play", "##ing", "!"}},
           Case{"CAF\u00c9 cafe\u0301s", {"cafe", "cafe", "##s"}, {"[UNK]", "[UNK]"}},
           Case{"\u4e2d\u56fdplay", {"\u4e2d", "\u56fd", "play"}, {"\u4e2d", "\u56fd", "play"}},
           Case{"playx plays", {"[UNK]", "play", "##s"}, {"[UNK]", "play", "##s"}},
           Case{"\x01he\u200bllo\u3000Hello", {"hello", "hello"}, {"hello", "Hello"}},
           Case{"playingingings", {"[UNK]"}, {"play", "##ing", "##ing", "##ing", "##s"}},
           Case{"  \t\n", {}, {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower.tokenize(c.text), c.lower);
    EXPECT_EQ(cased.tokenize(c.text), c.cased);
  }
  EXPECT_THROW(lower.tokenize("\xff"), ValueError);
}

TEST(WordPiece, EncodesSinglesAndPairsWithinTheLength) {
  const WordPiece tokenizer(vocabulary(), {.max_length = 6});
  EXPECT_EQ(tokenizer.encode("hello!"), (Encoding{{2, 4, 8, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}}));
  EXPECT_EQ(tokenizer.encode("hello hello hello hello hello").input_ids,
            (std::vector<std::int64_t>{2, 4, 4, 4, 4, 3}));
  // The longer side loses tokens first; on a tie, the second.
  EXPECT_EQ(tokenizer.encode_pair("hello hello hello", "play"),
            (Encoding{{2, 4, 4, 3, 5, 3}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1}}));
  EXPECT_EQ(tokenizer.encode_pair("hello hello", "play play").input_ids,
            (std::vector<std::int64_t>{2, 4, 4, 3, 5, 3}));
  EXPECT_EQ(tokenizer.pad_id(), 0);
  EXPECT_EQ(tokenizer.id_of("nope"), 1);

  EXPECT_THROW(WordPiece({"[PAD]", "[CLS]", "[SEP]"}), ValueError);
  EXPECT_THROW(WordPiece(vocabulary(), {.max_length = 2}), ValueError);
  EXPECT_THROW(WordPiece::from_file("/nonexistent/vocab.txt"), OSError);
}

}  // namespace
}  // namespace korvel::infrastructure::local_models
