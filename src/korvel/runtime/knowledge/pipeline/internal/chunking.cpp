#include "korvel/runtime/knowledge/pipeline/internal/chunking.hpp"

#include <cstring>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

namespace {

bool is_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool is_ascii(std::string_view text) noexcept {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

std::string_view last_code_points(std::string_view text, std::size_t count) noexcept {
  std::size_t start = text.size();
  while (count > 0 && start > 0) {
    --start;
    while (start > 0 && is_continuation(text[start])) --start;
    --count;
  }
  return text.substr(start);
}

CodePointIndex::CodePointIndex(std::string_view text) {
  if (is_ascii(text)) {
    size_ = text.size();
    return;
  }
  ascii_ = false;
  size_ = host::unicode::length(text);  // refuses ill-formed UTF-8
  offsets_.reserve(size_ + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(text[i])) offsets_.push_back(i);
  }
  offsets_.push_back(text.size());
}

std::vector<Window> fixed_windows(std::string_view text, std::int64_t size, std::int64_t overlap) {
  if (size <= 0) {
    throw ValueError("chunk_size must be positive, got " + std::to_string(size));
  }
  std::int64_t step = size - overlap;
  if (step <= 0) step = size;
  const CodePointIndex index(text);
  const auto length = static_cast<std::int64_t>(index.size());
  std::vector<Window> windows;
  if (length == 0) return windows;
  windows.reserve(static_cast<std::size_t>((length + step - 1) / step));
  for (std::int64_t start = 0; start < length; start += step) {
    const std::int64_t end = std::min(start + size, length);
    windows.push_back({index.byte_offset(static_cast<std::size_t>(start)),
                       index.byte_offset(static_cast<std::size_t>(end)), start});
  }
  return windows;
}

std::vector<std::string> apply_overlap(std::vector<std::string> segments, std::int64_t overlap) {
  if (overlap <= 0 || segments.size() <= 1) return segments;
  // Back to front, so every tail still comes from its segment as given.
  for (std::size_t i = segments.size() - 1; i >= 1; --i) {
    const std::string_view tail =
        last_code_points(segments[i - 1], static_cast<std::size_t>(overlap));
    if (tail.empty()) continue;
    std::string joined;
    joined.reserve(tail.size() + 1 + segments[i].size());
    joined.append(tail).append(" ").append(segments[i]);
    segments[i] = std::move(joined);
  }
  return segments;
}

}  // namespace korvel::runtime::knowledge::pipeline::internal
