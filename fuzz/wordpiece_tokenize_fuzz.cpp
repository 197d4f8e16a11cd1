// Texts from outside through the WordPiece tokenizer: it either encodes them within the length
// limit or refuses text that is not UTF-8 with ValueError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/local_models/wordpiece.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::infrastructure::local_models::WordPiece;
  static const WordPiece tokenizer(
      {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "a", "##a", "b", "##b", "\u00e9", "##\u00e9", ","},
      {.max_length = 16, .max_word_chars = 12});
  const auto [first, second] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  try {
    (void)tokenizer.tokenize(first);
    if (tokenizer.encode(first).input_ids.size() > 16) std::abort();
    if (tokenizer.encode_pair(first, second).input_ids.size() > 16) std::abort();
  } catch (const korvel::host::ValueError&) {
  }
  return 0;
}
