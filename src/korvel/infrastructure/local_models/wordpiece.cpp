#include "korvel/infrastructure/local_models/wordpiece.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::infrastructure::local_models {

namespace {

bool is_control(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool is_whitespace(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' ||
         u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_punctuation(char32_t c) {
  // ASCII symbols count as punctuation too ("$", "^", "`").
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Lower-cased, decomposed, without combining marks.
std::u32string fold(const std::u32string& word) {
  const std::string lowered = unicode::lower(unicode::from_code_points(word));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(lowered), status);
  if (U_FAILURE(status)) throw ValueError(fmt::format("cannot normalise {}", lowered));
  std::u32string out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// The words of `text` before the WordPiece split: cleaned, CJK and punctuation apart.
std::vector<std::u32string> basic_words(std::string_view text, bool lower_case) {
  std::vector<std::u32string> words;
  std::u32string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (lower_case) word = fold(word);
    // Punctuation (found after folding) splits the word further.
    std::u32string part;
    for (char32_t c : word) {
      if (is_punctuation(c)) {
        if (!part.empty()) words.push_back(std::move(part));
        part.clear();
        words.emplace_back(1, c);
      } else {
        part.push_back(c);
      }
    }
    if (!part.empty()) words.push_back(std::move(part));
    word.clear();
  };
  for (char32_t c : unicode::to_code_points(text)) {
    if (c == 0 || c == 0xFFFD || is_control(c)) continue;
    if (is_whitespace(c)) {
      flush();
    } else if (is_cjk(c)) {
      flush();
      word.push_back(c);
      flush();
    } else {
      word.push_back(c);
    }
  }
  flush();
  return words;
}

}  // namespace

WordPiece::WordPiece(std::vector<std::string> vocab, WordPieceOptions options) : options_(options) {
  if (options_.max_length < 3) {
    throw ValueError(fmt::format("max_length must be at least 3, got {}", options_.max_length));
  }
  ids_.reserve(vocab.size());
  for (std::size_t i = 0; i < vocab.size(); ++i) {
    ids_.emplace(std::move(vocab[i]), static_cast<std::int64_t>(i));  // the first one wins
  }
  const auto required = [&](std::string_view token) {
    const auto found = ids_.find(std::string(token));
    if (found == ids_.end()) {
      throw ValueError(fmt::format("the vocabulary has no {} token", token));
    }
    return found->second;
  };
  unk_id_ = required("[UNK]");
  cls_id_ = required("[CLS]");
  sep_id_ = required("[SEP]");
  pad_id_ = required("[PAD]");
}

WordPiece WordPiece::from_file(const std::string& path, WordPieceOptions options) {
  constexpr const char* kCannotRead = "cannot read vocabulary";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    host::raise_path_error(kCannotRead, path, std::error_code(errno, std::generic_category()));
  }
  if (std::filesystem::is_directory(host::path_status(path, kCannotRead))) {
    host::raise_path_error(kCannotRead, path, std::make_error_code(std::errc::is_a_directory));
  }
  std::vector<std::string> vocab;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    vocab.push_back(std::move(line));
  }
  return WordPiece(std::move(vocab), options);
}

std::int64_t WordPiece::id_of(std::string_view token) const {
  const auto found = ids_.find(std::string(token));
  return found == ids_.end() ? unk_id_ : found->second;
}

void WordPiece::split_word(const std::u32string& word, std::vector<std::string>& out) const {
  if (word.size() > options_.max_word_chars) {
    out.emplace_back("[UNK]");
    return;
  }
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < word.size();) {
    std::size_t end = word.size();
    std::string found;
    for (; end > start; --end) {
      std::string candidate = unicode::from_code_points(word.substr(start, end - start));
      if (start > 0) candidate.insert(0, "##");
      if (ids_.contains(candidate)) {
        found = std::move(candidate);
        break;
      }
    }
    if (end == start) {  // no piece fits: the whole word is unknown
      out.emplace_back("[UNK]");
      return;
    }
    pieces.push_back(std::move(found));
    start = end;
  }
  for (auto& piece : pieces) out.push_back(std::move(piece));
}

std::vector<std::string> WordPiece::tokenize(std::string_view text) const {
  std::vector<std::string> out;
  for (const std::u32string& word : basic_words(text, options_.lower_case)) split_word(word, out);
  return out;
}

std::vector<std::int64_t> WordPiece::ids_of(std::string_view text) const {
  std::vector<std::int64_t> ids;
  for (const std::string& piece : tokenize(text)) ids.push_back(id_of(piece));
  return ids;
}

Encoding WordPiece::encode(std::string_view text) const {
  std::vector<std::int64_t> ids = ids_of(text);
  if (ids.size() > options_.max_length - 2) ids.resize(options_.max_length - 2);
  Encoding e;
  e.input_ids.push_back(cls_id_);
  e.input_ids.insert(e.input_ids.end(), ids.begin(), ids.end());
  e.input_ids.push_back(sep_id_);
  e.attention_mask.assign(e.input_ids.size(), 1);
  e.token_type_ids.assign(e.input_ids.size(), 0);
  return e;
}

Encoding WordPiece::encode_pair(std::string_view first, std::string_view second) const {
  std::vector<std::int64_t> a = ids_of(first);
  std::vector<std::int64_t> b = ids_of(second);
  while (a.size() + b.size() > options_.max_length - 3) {
    (a.size() > b.size() ? a : b).pop_back();  // the longer side first; on a tie the second
  }
  Encoding e;
  e.input_ids.push_back(cls_id_);
  e.input_ids.insert(e.input_ids.end(), a.begin(), a.end());
  e.input_ids.push_back(sep_id_);
  const std::size_t first_segment = e.input_ids.size();
  e.input_ids.insert(e.input_ids.end(), b.begin(), b.end());
  e.input_ids.push_back(sep_id_);
  e.attention_mask.assign(e.input_ids.size(), 1);
  e.token_type_ids.assign(e.input_ids.size(), 1);
  std::fill_n(e.token_type_ids.begin(), first_segment, 0);
  return e;
}

}  // namespace korvel::infrastructure::local_models
