// WordPiece: the sub-word tokenizer of the local encoder models.
//
// A text is cleaned (control characters dropped, whitespace unified), CJK ideographs and
// punctuation become words of their own, words are optionally lower-cased with their accents
// stripped, and each word is split greedily into the longest pieces the vocabulary holds
// ("play", "##ing"); a word that cannot be split, or is longer than `max_word_chars`, becomes
// "[UNK]". Encodings frame the pieces as "[CLS] a [SEP]" or "[CLS] a [SEP] b [SEP]" within
// `max_length` tokens (a pair is cut from its longer side first).
//
//   WordPiece tokenizer = WordPiece::from_file("models/mini/vocab.txt", {.lower_case = true});
//   tokenizer.tokenize("Héllo, playing!");      // {"hello", ",", "play", "##ing", "!"}
//   Encoding e = tokenizer.encode_pair("query", "passage");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/text_hash.hpp"

namespace korvel::infrastructure::local_models {

struct WordPieceOptions {
  bool lower_case = true;        // lower-case and strip accents
  std::size_t max_length = 128;  // tokens per encoding, special tokens included (at least 3)
  std::size_t max_word_chars = 100;
};

// One encoded input, ready for a model: ids, a mask of 1s, and 0/1 segment ids.
struct Encoding {
  std::vector<std::int64_t> input_ids{};
  std::vector<std::int64_t> attention_mask{};
  std::vector<std::int64_t> token_type_ids{};

  bool operator==(const Encoding&) const = default;
};

class WordPiece {
 public:
  // `vocab` lists the tokens, a token's id being its index. Raises ValueError when "[UNK]",
  // "[CLS]", "[SEP]" or "[PAD]" is missing or `max_length` is below 3.
  WordPiece(std::vector<std::string> vocab, WordPieceOptions options = {});
  // The vocabulary of a file with one token per line. Raises OSError when it cannot be read, and
  // as the constructor does.
  static WordPiece from_file(const std::string& path, WordPieceOptions options = {});

  // The pieces of `text`, in order. ValueError for text that is not UTF-8.
  std::vector<std::string> tokenize(std::string_view text) const;
  Encoding encode(std::string_view text) const;
  Encoding encode_pair(std::string_view first, std::string_view second) const;

  std::int64_t pad_id() const noexcept { return pad_id_; }
  std::int64_t id_of(std::string_view token) const;  // [UNK]'s id for an unknown token

 private:
  void split_word(const std::u32string& word, std::vector<std::string>& out) const;
  std::vector<std::int64_t> ids_of(std::string_view text) const;

  WordPieceOptions options_;
  host::TextHashMap<std::int64_t> ids_;
  std::int64_t unk_id_ = 0, cls_id_ = 0, sep_id_ = 0, pad_id_ = 0;
};

}  // namespace korvel::infrastructure::local_models
