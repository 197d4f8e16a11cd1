// Splits an event stream's bytes into lines (LF, CRLF or CR ends one), across chunk boundaries,
// with a cap on the length of a line and strict UTF-8.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace korvel::infrastructure::http::internal {

[[noreturn]] void throw_sse_line_too_long(std::size_t limit);
// Raises HttpProtocolError unless `line` is well-formed UTF-8.
void check_sse_utf8(std::string_view line);

class SseLineSplitter {
 public:
  explicit SseLineSplitter(std::size_t max_line_bytes) noexcept : max_line_bytes_(max_line_bytes) {}

  // Calls `on_line(std::string_view)` for every line completed by `bytes`; keeps the rest.
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    const char* pos = bytes.data();
    const char* const end = pos + bytes.size();
    if (pos != end && after_cr_) {
      if (*pos == '\n') ++pos;
      after_cr_ = false;
    }
    // The next CR and LF at or after `pos`, each searched once per chunk region.
    const char* next_cr = find(pos, end, '\r');
    const char* next_lf = find(pos, end, '\n');
    while (pos != end) {
      if (next_cr < pos) next_cr = find(pos, end, '\r');
      if (next_lf < pos) next_lf = find(pos, end, '\n');
      const char* stop = next_cr < next_lf ? next_cr : next_lf;
      if (stop == end) {
        if (partial_.size() + static_cast<std::size_t>(end - pos) > max_line_bytes_) {
          throw_sse_line_too_long(max_line_bytes_);
        }
        partial_.append(pos, end);
        return;
      }
      const std::string_view piece(pos, static_cast<std::size_t>(stop - pos));
      if (partial_.empty()) {
        emit(piece, on_line);
      } else {
        if (partial_.size() + piece.size() > max_line_bytes_)
          throw_sse_line_too_long(max_line_bytes_);
        partial_.append(piece);
        emit(partial_, on_line);
        partial_.clear();
      }
      pos = stop + 1;
      if (*stop == '\r') {
        if (pos == end) {
          after_cr_ = true;
        } else if (*pos == '\n') {
          ++pos;
        }
      }
    }
  }

  // The end of the stream: calls `on_line` for a last line that no line end closed, if any.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (partial_.empty()) return;
    std::string last = std::move(partial_);
    partial_.clear();
    emit(last, on_line);
  }

 private:
  static const char* find(const char* pos, const char* end, char c) noexcept {
    const void* found = std::memchr(pos, c, static_cast<std::size_t>(end - pos));
    return found ? static_cast<const char*>(found) : end;
  }

  template <class OnLine>
  void emit(std::string_view line, OnLine& on_line) {
    if (line.size() > max_line_bytes_) throw_sse_line_too_long(max_line_bytes_);
    if (first_line_) {
      first_line_ = false;
      // A byte order mark may open the stream.
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    }
    check_sse_utf8(line);
    on_line(line);
  }

  std::size_t max_line_bytes_;
  std::string partial_;
  bool after_cr_ = false;
  bool first_line_ = true;
};

}  // namespace korvel::infrastructure::http::internal
