#include "korvel/runtime/voice/chunker.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/voice/internal/utf8_cursor.hpp"

namespace korvel::runtime::voice {
namespace {

bool ends_sentence(char32_t c) { return c == '.' || c == '!' || c == '?' || c == U'\u2026'; }

bool closes_sentence(char32_t c) {
  return internal::is_space(c) || c == '"' || c == '\'' || c == ')' || c == ']';
}

}  // namespace

std::vector<std::string> SentenceChunker::push(std::string_view delta) {
  std::vector<std::string> pieces;
  if (delta.empty()) return pieces;
  buffer_.append(delta);

  // Counts from the start of the buffer, which is always the last cut: a candidate's trimmed
  // length is the distance from its first to past its last visible character, and its trimmed
  // text is the bytes between them.
  ScanState state = scan_;
  std::size_t cut_byte = 0;
  std::size_t cut_chars = 0;
  std::size_t at = state.byte;
  const std::string_view text = buffer_;
  while (at < text.size()) {
    // Most of an answer is plain ASCII that cannot cut: only the counts move. Such a character
    // does not depend on the one after it, so the last one of the buffer is taken too.
    const internal::ByteKind kind = internal::BYTE_KINDS[static_cast<unsigned char>(text[at])];
    if (kind != internal::ByteKind::other) {
      if (kind == internal::ByteKind::visible) {
        if (!state.first_visible) {
          state.first_visible = state.chars;
          state.first_visible_byte = at;
        }
        state.visible_end = state.chars + 1;
        state.visible_end_byte = at + 1;
      }
      ++state.chars;
      ++at;
      continue;
    }
    // A character cut by the end of the delta waits for its other bytes.
    if (internal::is_truncated_at(text, at)) break;
    const internal::DecodedChar here = internal::decode_at(text, at);
    const std::size_t next = at + here.length;
    if (here.code_point != '\n' && (next >= text.size() || internal::is_truncated_at(text, next))) {
      // The last whole character: whether it ends a sentence depends on the one still to come.
      break;
    }
    bool boundary = here.code_point == '\n';
    if (!boundary && ends_sentence(here.code_point)) {
      boundary = closes_sentence(internal::decode_at(text, next).code_point);
    }
    if (!internal::is_space(here.code_point)) {
      if (!state.first_visible) {
        state.first_visible = state.chars;
        state.first_visible_byte = at;
      }
      state.visible_end = state.chars + 1;
      state.visible_end_byte = next;
    }
    ++state.chars;
    at = next;
    if (!boundary) continue;
    const std::size_t trimmed = state.first_visible ? state.visible_end - *state.first_visible : 0;
    if (static_cast<long long>(trimmed) >= min_chars_) {
      if (state.first_visible) {
        pieces.emplace_back(text.substr(state.first_visible_byte,
                                        state.visible_end_byte - state.first_visible_byte));
      } else {
        pieces.emplace_back();
      }
      cut_byte = at;
      cut_chars = state.chars;
      state.first_visible.reset();
      state.visible_end = state.chars;
      state.visible_end_byte = at;
    }
  }
  // Keep the text after the last cut; counts restart at its start.
  if (cut_byte > 0) {
    buffer_.erase(0, cut_byte);
    at -= cut_byte;
    state.chars -= cut_chars;
    if (state.first_visible) {
      *state.first_visible -= cut_chars;
      state.first_visible_byte -= cut_byte;
    }
    state.visible_end -= cut_chars;
    state.visible_end_byte -= cut_byte;
  }
  state.byte = at;
  scan_ = state;
  return pieces;
}

std::optional<std::string> SentenceChunker::flush() {
  // An answer may end inside a character (a stream cut at its token limit): those bytes wait for
  // nothing now and are dropped; a stray byte before them reads as U+FFFD, as `push` reads it.
  std::string_view text = buffer_;
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    if (internal::is_truncated_at(text, text.size() - back)) {
      text.remove_suffix(back);
      break;
    }
  }
  std::string remainder = host::unicode::is_valid_utf8(text)
                              ? host::unicode::strip(text)
                              : host::unicode::strip(internal::repaired_text(text));
  buffer_.clear();
  scan_ = {};
  if (remainder.empty()) return std::nullopt;
  return remainder;
}

}  // namespace korvel::runtime::voice
