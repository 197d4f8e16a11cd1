// Small helpers shared by the fuzz targets: turning libFuzzer's bytes into arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace korvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first NUL byte and the text after it (empty when there is none), so one
// input can carry two arguments while staying readable in the corpus.
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
  const auto cut = text.find('\0');
  if (cut == std::string_view::npos) return {text, {}};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

}  // namespace korvel::fuzz
