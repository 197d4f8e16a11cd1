#include "korvel/host/unicode.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/internal/words.hpp"
#include "korvel/host/lines.hpp"

namespace korvel::host::unicode {

namespace {

using internal::decode_utf8;
using internal::Utf8Fault;
using internal::Utf8Step;

using internal::is_ascii;

// The code point starting at `pos` (a lone surrogate included); ValueError when the bytes there
// are ill-formed.
Utf8Step decode_well_formed(std::string_view text, std::size_t pos) {
  const Utf8Step step = decode_utf8(text, pos, internal::Surrogates::allow);
  if (step.fault != Utf8Fault::none) throw ValueError(internal::utf8_error_message(text, pos));
  return step;
}

// Calls `visit(code_point, byte_begin, byte_end)` for each code point of `text`, in order,
// until it returns false. Raises ValueError at the first ill-formed byte.
template <class Visit>
void each_code_point(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An ASCII byte is a whole, well-formed code point: no decoding needed.
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      if (!visit(static_cast<char32_t>(byte), pos, pos + 1)) return;
      ++pos;
      continue;
    }
    const Utf8Step step = decode_well_formed(text, pos);
    if (!visit(step.code_point, pos, pos + step.length)) return;
    pos += step.length;
  }
}

// ICU's own UTF-8 conversions replace lone surrogates; these keep them, as lone UTF-16 units.
icu::UnicodeString to_icu(std::string_view text) {
  internal::require_utf8(text, internal::Surrogates::allow);
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw ValueError(
        fmt::format("text of {} bytes is too long for Unicode processing", text.size()));
  }
  if (internal::find_invalid_utf8(text) == std::string_view::npos) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  }
  icu::UnicodeString out;
  each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    out.append(static_cast<UChar32>(c));
    return true;
  });
  return out;
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);  // an unpaired surrogate comes back as itself
    internal::append_utf8(out, static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

template <class Transform>
std::string ascii_map(std::string_view text, Transform transform) {
  std::string out(text);
  for (char& c : out) c = transform(c);
  return out;
}

std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  icu::UnicodeString source = to_icu(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  icu::UnicodeString result;
  if (U_SUCCESS(status)) result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) {
    throw RuntimeError(fmt::format("Unicode normalization failed: {}", u_errorName(status)));
  }
  return from_icu(result);
}

// The set of code points in `chars`, for strip(text, chars).
std::u32string code_point_set(std::string_view chars) {
  std::u32string set = to_code_points(chars);
  std::sort(set.begin(), set.end());
  return set;
}

enum class Sides { left = 1, right = 2, both = 3 };

// The bytes that may open a line boundary: LF, VT, FF, CR, FS, GS, RS, and the lead bytes of NEL
// (C2 85), U+2028 (E2 80 A8) and U+2029 (E2 80 A9).
constexpr std::array<bool, 256> kBoundaryLeads = [] {
  std::array<bool, 256> leads{};
  for (const unsigned char lead : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) {
    leads[lead] = true;
  }
  return leads;
}();

// The length in bytes of the line boundary that starts at `at` (CR LF counts as one), or 0.
std::size_t line_boundary_width(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  switch (byte(at)) {
    case 0xC2:
      return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    case '\r':
      return byte(at + 1) == '\n' ? 2 : 1;
    default:
      return 1;
  }
}

// `text` without the leading and/or trailing code points for which `drop` is true.
template <class Drop>
std::string strip_where(std::string_view text, Sides sides, Drop drop) {
  if (is_ascii(text)) {
    // Well-formed as it is: only the ends need looking at.
    std::size_t begin = 0;
    std::size_t end = text.size();
    const auto dropped = [&](std::size_t at) {
      return drop(static_cast<char32_t>(static_cast<unsigned char>(text[at])));
    };
    if (static_cast<int>(sides) & static_cast<int>(Sides::left)) {
      while (begin < end && dropped(begin)) ++begin;
    }
    if (static_cast<int>(sides) & static_cast<int>(Sides::right)) {
      while (end > begin && dropped(end - 1)) --end;
    }
    return std::string(text.substr(begin, end - begin));
  }
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  each_code_point(text, [&](char32_t c, std::size_t from, std::size_t to) {
    if (!drop(c)) {
      if (begin == std::string_view::npos) begin = from;
      end = to;
    }
    return true;
  });
  if (begin == std::string_view::npos) return {};
  if (!(static_cast<int>(sides) & static_cast<int>(Sides::left))) begin = 0;
  if (!(static_cast<int>(sides) & static_cast<int>(Sides::right))) end = text.size();
  return std::string(text.substr(begin, end - begin));
}

std::string strip_chars(std::string_view text, std::string_view chars, Sides sides) {
  const std::u32string set = code_point_set(chars);
  return strip_where(text, sides,
                     [&](char32_t c) { return std::binary_search(set.begin(), set.end(), c); });
}

// True when `text` is non-empty and every code point satisfies `test`.
template <class Test>
bool all_code_points(std::string_view text, Test test) {
  bool all = !text.empty();
  each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    all = test(c);
    return all;
  });
  return all;
}

// The character classes follow the host's Unicode 14 tables, while ICU may know a later
// version: a code point assigned after 14.0 is taken as still unassigned (no letter, no digit,
// not printable).
bool assigned_after_unicode_14(char32_t c) noexcept {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  return age[0] > 14;
}

std::int32_t numeric_type(char32_t c) noexcept {
  if (assigned_after_unicode_14(c)) return U_NT_NONE;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}

// Byte offset of code point `index` of `text` (text.size() when `index` is at or past the end).
std::size_t byte_offset(std::string_view text, std::size_t index) {
  std::size_t offset = text.size();
  std::size_t seen = 0;
  each_code_point(text, [&](char32_t, std::size_t from, std::size_t) {
    if (seen++ < index) return true;
    offset = from;
    return false;
  });
  return offset;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  return internal::find_invalid_utf8(text) == std::string_view::npos;
}

void check_utf8(std::string_view text) { internal::require_utf8(text); }

std::string repair_utf8(std::string_view bytes) {
  std::size_t bad = internal::find_invalid_utf8(bytes);
  if (bad == std::string_view::npos) return std::string(bytes);
  std::string out(bytes.substr(0, bad));
  std::size_t pos = bad;
  while (pos < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes, pos);
    if (step.fault == Utf8Fault::none) {
      out.append(bytes.substr(pos, step.length));
    } else {
      internal::append_utf8(out, U'\uFFFD');
    }
    pos += step.length;
  }
  return out;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c > 0x10FFFF) {
      throw ValueError(fmt::format(
          "'utf-8' codec can't encode character '\\U{:08x}' in position {}: not a Unicode "
          "code point",
          static_cast<std::uint32_t>(c), i));
    }
    internal::append_utf8(out, c);
  }
  return out;
}

std::size_t length(std::string_view text) {
  // ASCII runs count a byte each and are passed over without decoding; only the rest is decoded
  // (and so checked).
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t run_end = internal::skip_ascii(text, pos);
    count += run_end - pos;
    if (run_end == text.size()) return count;
    ++count;
    pos = run_end + decode_well_formed(text, run_end).length;
  }
}

std::string slice(std::string_view text, std::ptrdiff_t start, std::optional<std::ptrdiff_t> stop) {
  const auto size = static_cast<std::ptrdiff_t>(length(text));
  const auto resolve = [&](std::ptrdiff_t index) {
    return static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(index < 0 ? index + size : index, 0, size));
  };
  const std::size_t first = resolve(start);
  const std::size_t last = stop ? resolve(*stop) : static_cast<std::size_t>(size);
  if (last <= first) return {};
  const std::size_t begin = byte_offset(text, first);
  const std::string_view rest = text.substr(begin);
  return std::string(rest.substr(0, byte_offset(rest, last - first)));
}

std::string ascii_lower(std::string_view text) {
  // Branch-free, so the loop runs many bytes at a time.
  return ascii_map(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 32 : 0));
  });
}

std::string lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return from_icu(to_icu(text).toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text) {
  if (is_ascii(text)) {
    return ascii_map(text, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return static_cast<char>(byte - (static_cast<unsigned char>(byte - 'a') < 26 ? 32 : 0));
    });
  }
  return from_icu(to_icu(text).toUpper(icu::Locale::getRoot()));
}

std::string casefold(std::string_view text) {
  if (is_ascii(text)) return lower(text);
  return from_icu(to_icu(text).foldCase(U_FOLD_CASE_DEFAULT));
}

std::string nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return normalize(text, &icu::Normalizer2::getNFCInstance);
}

std::string nfkc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return normalize(text, &icu::Normalizer2::getNFKCInstance);
}

std::string strip(std::string_view text) {
  return strip_where(text, Sides::both, [](char32_t c) { return isspace(c); });
}
std::string lstrip(std::string_view text) {
  return strip_where(text, Sides::left, [](char32_t c) { return isspace(c); });
}
std::string rstrip(std::string_view text) {
  return strip_where(text, Sides::right, [](char32_t c) { return isspace(c); });
}
std::string strip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, Sides::both);
}
std::string lstrip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, Sides::left);
}
std::string rstrip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, Sides::right);
}

std::vector<std::string> splitlines(std::string_view text) {
  // Checked once, then cut bytewise: in UTF-8 the bytes of a boundary never occur inside another
  // code point, so no decoding is needed.
  internal::require_utf8(text, internal::Surrogates::allow);
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!kBoundaryLeads[static_cast<unsigned char>(text[at])]) {
      ++at;
      continue;
    }
    const std::size_t width = line_boundary_width(text, at);
    if (width == 0) {
      ++at;
      continue;
    }
    lines.emplace_back(text.substr(start, at - start));
    at += width;
    start = at;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> split(std::string_view text, std::ptrdiff_t maxsplit) {
  std::vector<std::string> words;
  if (maxsplit < 0) {
    internal::for_each_word(text, [&](std::string_view word) { words.emplace_back(word); });
    return words;
  }
  std::size_t word_begin = std::string_view::npos;
  each_code_point(text, [&](char32_t c, std::size_t from, std::size_t) {
    if (word_begin == std::string_view::npos) {
      if (!isspace(c)) {
        // Once the splits are used up, the rest (from this word on) is the last word.
        if (static_cast<std::ptrdiff_t>(words.size()) == maxsplit) {
          words.emplace_back(text.substr(from));
          return false;
        }
        word_begin = from;
      }
    } else if (isspace(c)) {
      words.emplace_back(text.substr(word_begin, from - word_begin));
      word_begin = std::string_view::npos;
    }
    return true;
  });
  if (word_begin != std::string_view::npos) words.emplace_back(text.substr(word_begin));
  return words;
}

bool isspace(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isalpha(char32_t c) noexcept {
  if (assigned_after_unicode_14(c)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool isdecimal(char32_t c) noexcept { return numeric_type(c) == U_NT_DECIMAL; }

bool isdigit(char32_t c) noexcept {
  const std::int32_t type = numeric_type(c);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool isnumeric(char32_t c) noexcept { return numeric_type(c) != U_NT_NONE; }

bool isalnum(char32_t c) noexcept { return isalpha(c) || isnumeric(c); }

bool isprintable(char32_t c) noexcept {
  if (c == U' ') return true;
  if (assigned_after_unicode_14(c)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_word_char(char32_t c) noexcept { return c == U'_' || isalnum(c); }

bool isspace(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isspace(c); });
}
bool isalpha(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isalpha(c); });
}
bool isdecimal(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isdecimal(c); });
}
bool isdigit(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isdigit(c); });
}
bool isnumeric(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isnumeric(c); });
}
bool isalnum(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return isalnum(c); });
}
bool isprintable(std::string_view text) {
  return text.empty() || all_code_points(text, [](char32_t c) { return isprintable(c); });
}

}  // namespace korvel::host::unicode

namespace korvel::host::internal {

bool multibyte_space(std::string_view text, std::size_t pos, std::size_t& length) {
  const Utf8Step step = unicode::decode_well_formed(text, pos);
  length = step.length;
  return unicode::isspace(step.code_point);
}

}  // namespace korvel::host::internal
