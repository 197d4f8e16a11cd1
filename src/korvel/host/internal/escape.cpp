#include "korvel/host/internal/escape.hpp"

namespace korvel::host::internal {

void append_hex_escape(std::string& out, char kind, uint32_t code_point, int digits) {
  char buffer[10];  // the backslash, the kind and at most eight digits
  out.append(buffer, write_hex_escape(buffer, kind, code_point, digits));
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
