#include "korvel/runtime/prompt/internal/trim.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::prompt::internal {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The host's strip reads windows of the edges, cut at character boundaries, until it meets
// something that is not white space.
constexpr std::size_t kWindow = 64;

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t size = std::min(kWindow, text.size());
    while (size < text.size() && is_continuation(text[size])) ++size;
    std::string rest = host::unicode::lstrip(text.substr(0, size));
    text.remove_prefix(size - rest.size());
    if (!rest.empty()) break;
  }
  while (!text.empty()) {
    std::size_t start = text.size() - std::min(kWindow, text.size());
    while (start > 0 && is_continuation(text[start])) --start;
    std::string rest = host::unicode::rstrip(text.substr(start));
    text.remove_suffix(text.size() - start - rest.size());
    if (!rest.empty()) break;
  }
  return text;
}

}  // namespace korvel::runtime::prompt::internal
