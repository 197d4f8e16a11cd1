#include "korvel/host/internal/utf8.hpp"

namespace korvel::host::internal {

int32_t decode_utf8(const unsigned char*& p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) {
    ++p;
    return lead;
  }
  int length = 0;
  uint32_t code_point = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    minimum = 0x10000;
  } else {
    ++p;
    return kInvalidUtf8;
  }
  if (end - p < length) {
    ++p;
    return kInvalidUtf8;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = p[i];
    if ((next & 0xC0u) != 0x80u) {
      ++p;
      return kInvalidUtf8;
    }
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  if (code_point < minimum || code_point > 0x10FFFF) {
    ++p;
    return kInvalidUtf8;
  }
  p += length;
  return static_cast<int32_t>(code_point);
}

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

size_t count_code_points(const char* begin, const char* end) {
  auto p = reinterpret_cast<const unsigned char*>(begin);
  const auto stop = reinterpret_cast<const unsigned char*>(end);
  size_t count = 0;
  while (p < stop) {
    decode_utf8(p, stop);
    ++count;
  }
  return count;
}

}  // namespace korvel::host::internal
