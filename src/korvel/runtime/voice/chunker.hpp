// `SentenceChunker`: cuts an answer that arrives in small deltas into pieces worth speaking on
// their own: a sentence, or a run of sentences, of at least `min_chars` characters (code points,
// after trimming white space at both ends).
//
//   SentenceChunker chunker;             // min_chars 20
//   chunker.push("Hi. The weather is ");  // {}
//   chunker.push("fine today. And");      // {"Hi. The weather is fine today."}
//   chunker.flush();                      // "And"
//
// A sentence ends at ".", "!", "?" or "…" followed by white space, a double quote, an
// apostrophe, ")" or "]" (that character stays for the next piece), or at a line feed. A
// sentence too short to stand alone is joined to the ones after it. Each push costs time in
// proportion to its delta: pending text is not scanned again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runtime::voice {

class SentenceChunker {
 public:
  // `min_chars` is taken as it is: with 0 or less every boundary cuts.
  explicit SentenceChunker(int min_chars = 20) : min_chars_(min_chars) {}

  // Adds `delta` and returns the pieces it completed, in order, each trimmed.
  std::vector<std::string> push(std::string_view delta);

  // What is left, trimmed, and empties the chunker; none when only white space was left. A
  // character cut by the end of the text is dropped and a stray byte reads as U+FFFD.
  std::optional<std::string> flush();

 private:
  // Where the scan of pending text resumes, and what it had counted before that point (from the
  // start of `buffer_`, in code points and in bytes): a last character that might end a sentence
  // is looked at again once the character after it is known. The visible span of the text since the
  // last cut is where its first visible character starts and where its last one ends.
  struct ScanState {
    std::size_t byte = 0;
    std::size_t chars = 0;
    std::optional<std::size_t> first_visible{};
    std::size_t visible_end = 0;
    std::size_t first_visible_byte = 0;
    std::size_t visible_end_byte = 0;
  };

  int min_chars_;
  std::string buffer_{};
  ScanState scan_{};
};

}  // namespace korvel::runtime::voice
