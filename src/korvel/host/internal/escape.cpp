#include "korvel/host/internal/escape.hpp"

namespace korvel::host::internal {

void append_hex_escape(std::string& out, char kind, uint32_t code_point, int digits) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(code_point >> shift) & 0xF]);
  }
}

void append_code_point_escape(std::string& out, uint32_t code_point) {
  if (code_point <= 0xFF) {
    append_hex_escape(out, 'x', code_point, 2);
  } else if (code_point <= 0xFFFF) {
    append_hex_escape(out, 'u', code_point, 4);
  } else {
    append_hex_escape(out, 'U', code_point, 8);
  }
}

}  // namespace korvel::host::internal
