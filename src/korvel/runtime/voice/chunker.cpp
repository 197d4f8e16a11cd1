#include "korvel/runtime/voice/chunker.hpp"

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/voice/internal/utf8_cursor.hpp"

namespace korvel::runtime::voice {
namespace {

bool ends_sentence(char32_t c) { return c == '.' || c == '!' || c == '?' || c == U'\u2026'; }

bool closes_sentence(char32_t c) {
  return host::unicode::isspace(c) || c == '"' || c == '\'' || c == ')' || c == ']';
}

}  // namespace

std::vector<std::string> SentenceChunker::push(std::string_view delta) {
  std::vector<std::string> pieces;
  if (delta.empty()) return pieces;
  buffer_.append(delta);

  // Counts from the start of the buffer, which is always the last cut: a candidate's trimmed
  // length is the distance from its first to past its last visible character.
  ScanState state = scan_;
  std::size_t cut_byte = 0;
  std::size_t cut_chars = 0;
  std::size_t at = state.byte;
  while (at < buffer_.size()) {
    const internal::DecodedChar here = internal::decode_at(buffer_, at);
    const std::size_t next = at + here.length;
    if (next >= buffer_.size() && here.code_point != '\n') {
      // The last character: whether it ends a sentence depends on the one still to come.
      break;
    }
    bool boundary = here.code_point == '\n';
    if (!boundary && ends_sentence(here.code_point)) {
      boundary = closes_sentence(internal::decode_at(buffer_, next).code_point);
    }
    const bool visible = !host::unicode::isspace(here.code_point);
    if (visible) {
      if (!state.first_visible) state.first_visible = state.chars;
      state.visible_end = state.chars + 1;
    }
    ++state.chars;
    at = next;
    if (!boundary) continue;
    const std::size_t trimmed = state.first_visible ? state.visible_end - *state.first_visible : 0;
    if (static_cast<long long>(trimmed) >= min_chars_) {
      pieces.push_back(
          host::unicode::strip(std::string_view(buffer_).substr(cut_byte, at - cut_byte)));
      cut_byte = at;
      cut_chars = state.chars;
      state.first_visible.reset();
      state.visible_end = state.chars;
    }
  }
  // Keep the text after the last cut; counts restart at its start.
  if (cut_byte > 0) {
    buffer_.erase(0, cut_byte);
    at -= cut_byte;
    state.chars -= cut_chars;
    if (state.first_visible) *state.first_visible -= cut_chars;
    state.visible_end -= cut_chars;
  }
  state.byte = at;
  scan_ = state;
  return pieces;
}

std::optional<std::string> SentenceChunker::flush() {
  std::string remainder = host::unicode::strip(buffer_);
  buffer_.clear();
  scan_ = {};
  if (remainder.empty()) return std::nullopt;
  return remainder;
}

}  // namespace korvel::runtime::voice
