#include "korvel/tools/mcp/internal/text.hpp"

#include "korvel/errors/base.hpp"

namespace korvel::tools::mcp::internal {

std::string excerpt(std::string_view text, std::size_t chars) {
  // Cleaning first makes every character a well-formed sequence; a little more than `chars`
  // characters' worth of bytes is enough to clean.
  std::string clean = errors::cleaned(text.substr(0, std::min(text.size(), chars * 4 + 4)));
  std::size_t seen = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80 && seen++ == chars) {
      clean.resize(i);
      break;
    }
  }
  return clean;
}

std::string_view trim_right(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r'))) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace korvel::tools::mcp::internal
