#include "korvel/runtime/voice/chunker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::voice {
namespace {

using Pieces = std::vector<std::string>;

// The plain algorithm: every push scans the whole pending buffer again from its start.
class RescanningChunker {
 public:
  explicit RescanningChunker(int min_chars) : min_chars_(min_chars) {}

  Pieces push(const std::string& delta) {
    buffer_ += host::unicode::to_code_points(delta);
    Pieces pieces;
    std::size_t last_cut = 0;
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      const char32_t c = buffer_[i];
      bool boundary = c == '\n';
      if (!boundary && (c == '.' || c == '!' || c == '?' || c == U'\u2026') &&
          i + 1 < buffer_.size()) {
        const char32_t n = buffer_[i + 1];
        boundary = host::unicode::isspace(n) || n == '"' || n == '\'' || n == ')' || n == ']';
      }
      if (!boundary) continue;
      const std::string candidate = host::unicode::strip(
          host::unicode::from_code_points(buffer_.substr(last_cut, i + 1 - last_cut)));
      if (static_cast<long long>(host::unicode::length(candidate)) >= min_chars_) {
        pieces.push_back(candidate);
        last_cut = i + 1;
      }
    }
    buffer_.erase(0, last_cut);
    return pieces;
  }

  std::optional<std::string> flush() {
    std::string rest = host::unicode::strip(host::unicode::from_code_points(buffer_));
    buffer_.clear();
    if (rest.empty()) return std::nullopt;
    return rest;
  }

 private:
  int min_chars_;
  std::u32string buffer_;
};

TEST(SentenceChunker, CutsWhereSentencesEndAndJoinsShortOnes) {
  struct Case {
    const char* name;
    int min_chars;
    std::vector<std::string> deltas;
    std::vector<Pieces> pieces;  // per push
    std::optional<std::string> flushed;
  };
  const std::vector<Case> cases = {
      {"a full stop at the end waits for the next character",
       20,
       {"This sentence is long enough.", "", " Next"},
       {{}, {}, {"This sentence is long enough."}},
       "Next"},
      {"decimal points and a stop before a letter are no boundary",
       20,
       {"Pi is 3.14 roughly.And more text here. "},
       {{"Pi is 3.14 roughly.And more text here."}},
       std::nullopt},
      {"?! and ... cut at the last mark",
       5,
       {"Really?! Wait... then "},
       {{"Really?!", "Wait..."}},
       "then"},
      {"a closing quote starts the next piece",
       5,
       {"He said \"stop.\" Then (he left.) ok"},
       {{"He said \"stop.", "\" Then (he left."}},
       ") ok"},
      {"a line feed cuts and is trimmed; CRLF cuts after the LF",
       3,
       {"first line\r\nsecond line\nthird"},
       {{"first line", "second line"}},
       "third"},
      {"short sentences join the ones after them",
       20,
       {"Hi. ", "Ten chars. ", "This sentence has thirty chars. "},
       {{}, {}, {"Hi. Ten chars. This sentence has thirty chars."}},
       std::nullopt},
      {"exactly min_chars is a piece, one less is not",
       20,
       {"Nineteen chars here. ", "Nineteen chars ok!! x"},
       {{"Nineteen chars here."}, {}},
       "Nineteen chars ok!! x"},
      {"two long sentences in one push",
       10,
       {"The first sentence. The second one! "},
       {{"The first sentence.", "The second one!"}},
       std::nullopt},
      {"line feeds inside a joined piece stay",
       20,
       {"one\ntwo\nthree and more words\n"},
       {{"one\ntwo\nthree and more words"}},
       std::nullopt},
      {"min_chars 0 gives empty pieces",
       0,
       {"\n\nSentence. "},
       {{"", "", "Sentence."}},
       std::nullopt},
      {"the ellipsis character is one character", 4, {"Well… yes"}, {{"Well…"}}, "yes"},
      {"flush of a single character", 20, {"x"}, {{}}, "x"},
      {"flush of white space", 20, {"  \n"}, {{}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentenceChunker chunker(c.min_chars);
    for (std::size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_EQ(chunker.push(c.deltas[i]), c.pieces[i]) << "push " << i;
    }
    EXPECT_EQ(chunker.flush(), c.flushed);
    EXPECT_EQ(chunker.flush(), std::nullopt);
  }
}

TEST(SentenceChunker, MatchesTheRescanningAlgorithmOnRandomDeltas) {
  // All of the white space ASCII and Unicode know (the scan reads ASCII by itself), and controls
  // that are none.
  const std::vector<std::string> alphabet = {
      "a",    "b",    " ",    ".",    "!",    "?",      "…",      "\"",     "'",      ")",
      "]",    "\n",   "\r",   "1",    "é",    "\t",     "\u3000", "\x0b",   "\x0c",   "\x1c",
      "\x1d", "\x1e", "\x1f", "\x01", "\x7f", "\u0085", "\u00a0", "\u2009", "\u200b", "\u2028"};
  std::mt19937 random(59);
  for (int round = 0; round < 800; ++round) {
    const int min_chars = static_cast<int>(random() % 31);
    SentenceChunker chunker(min_chars);
    RescanningChunker reference(min_chars);
    std::string log;
    const int pushes = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < pushes; ++p) {
      std::string delta;
      const int length = static_cast<int>(random() % 9);
      for (int i = 0; i < length; ++i) delta += alphabet[random() % alphabet.size()];
      log += "[" + delta + "]";
      ASSERT_EQ(chunker.push(delta), reference.push(delta)) << "min " << min_chars << " " << log;
    }
    ASSERT_EQ(chunker.flush(), reference.flush()) << "min " << min_chars << " " << log;
  }
}

TEST(SentenceChunker, ATextSplitAtAnyTwoBytesGivesThePiecesOfOneWholePush) {
  // Boundaries and white space of two, three and four bytes, and short sentences that join: the
  // first is one character short of a piece.
  const std::string text =
      "Nineteen with \U0001F600 xy. A sentence long enough here\u2026 next one \u00e9t\u00e9 is "
      "long too!\u3000Then "
      "\U0001F600 emoji closes it.\u00a0ok\nshort\nand the last line of them. end";
  const auto pieces_of = [](const std::vector<std::string>& deltas) {
    SentenceChunker chunker;
    Pieces all;
    for (const auto& delta : deltas) {
      for (auto& piece : chunker.push(delta)) all.push_back(std::move(piece));
    }
    if (auto rest = chunker.flush()) all.push_back(std::move(*rest));
    return all;
  };
  const Pieces whole = pieces_of({text});
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[0], "Nineteen with \U0001F600 xy. A sentence long enough here\u2026");
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); ++second) {
      ASSERT_EQ(pieces_of({text.substr(0, first), text.substr(first, second - first),
                           text.substr(second)}),
                whole)
          << "split at " << first << " and " << second;
    }
  }
}

// An answer may end inside a character or hold stray bytes: `flush` drops the cut character and
// reads a stray byte as U+FFFD, as `push` reads them, and never raises.
TEST(SentenceChunker, FlushReadsCutAndStrayBytesAsPushDoes) {
  struct Case {
    std::string pending;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"Let us meet at the caf\xc3", "Let us meet at the caf"},
      {"a cut euro \xe2\x82", "a cut euro"},
      {"a cut emoji \xf0\x9f\x98", "a cut emoji"},
      {"\xc3", std::nullopt},
      {"a stray \xff byte", "a stray \ufffd byte"},
      {"stray \x80 then cut \xc3", "stray \ufffd then cut"},
      {"whole \u00e9", "whole \u00e9"},
      // A lone surrogate is text, as everywhere in the host's strings; beside a stray byte too.
      {"a surrogate \xed\xa0\x80 stays", "a surrogate \xed\xa0\x80 stays"},
      {"\xed\xa0\x80 and \xff", "\xed\xa0\x80 and \ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    SentenceChunker chunker;
    EXPECT_EQ(chunker.push(c.pending), Pieces{});
    EXPECT_EQ(chunker.flush(), c.rest);
  }
}

}  // namespace
}  // namespace korvel::runtime::voice
