#include "korvel/config/internal/ascii.hpp"

namespace korvel::config::internal {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace korvel::config::internal
