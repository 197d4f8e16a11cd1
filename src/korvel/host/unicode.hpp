// Unicode-aware text rules on UTF-8 strings.
//
// Lengths and slices count code points; case mapping is full (one character may become several);
// whitespace, letters, digits and printable characters are those Python's `str` methods accept,
// by the Unicode 14 tables (a character assigned later is none of them); a word character is
// what `\w` matches in a Unicode regex. Text goes in and out as UTF-8 that may hold lone
// surrogates (as strings from `json_loads` can; each is one character of category Cs, and stays
// as it is): other ill-formed input raises ValueError, except through `repair_utf8`, which
// replaces it. `is_valid_utf8`, `check_utf8` and `repair_utf8` serve sinks that need strict UTF-8
// and treat a surrogate as ill-formed.
//
//   using namespace korvel;
//   unicode::length("héllo");              // 5
//   unicode::lower("İ");                   // "i\u0307"
//   unicode::split(" a\u00a0b\n");          // {"a", "b"}
//   std::string text = unicode::repair_utf8(bytes_from_a_process);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::host::unicode {

// --- UTF-8 ---------------------------------------------------------------------------------

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values > U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Raises ValueError unless `text` is well-formed UTF-8; the message names the first bad byte
// and its position ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
void check_utf8(std::string_view text);

// `bytes` as well-formed UTF-8, each ill-formed part replaced by U+FFFD (as decoding with
// errors="replace" does). Never raises.
std::string repair_utf8(std::string_view bytes);

// The code points of `text`, lone surrogates included; ValueError for other ill-formed UTF-8.
std::u32string to_code_points(std::string_view text);

// `code_points` as UTF-8, a surrogate in its three-byte form; ValueError above U+10FFFF.
std::string from_code_points(std::u32string_view code_points);

// --- Lengths and slices --------------------------------------------------------------------

// The number of code points in `text`; ValueError when it is not well-formed UTF-8.
std::size_t length(std::string_view text);

// `text[start:stop]` in code points, with Python's rules: negative indexes count from the end,
// out-of-range indexes are clamped, no `stop` means the end. ValueError for ill-formed UTF-8.
std::string slice(std::string_view text, std::ptrdiff_t start,
                  std::optional<std::ptrdiff_t> stop = std::nullopt);

// --- Case and normal forms (ValueError for ill-formed UTF-8) ------------------------------

// Full case mapping without language rules: lower("İ") is "i\u0307", upper("ß") is "SS", and a
// final capital sigma becomes "ς".
std::string lower(std::string_view text);
// `text` with only A-Z turned into a-z; every other byte, non-ASCII included, unchanged. For
// fixed ASCII words (names, keywords), where full case mapping must not apply. Never raises.
std::string ascii_lower(std::string_view text);
std::string upper(std::string_view text);
// Full case folding, for caseless comparison: casefold("Straße") == casefold("STRASSE").
std::string casefold(std::string_view text);
// Normalization forms C and KC.
std::string nfc(std::string_view text);
std::string nfkc(std::string_view text);

// --- Whitespace (ValueError for ill-formed UTF-8) ------------------------------------------

// `text` without leading and/or trailing whitespace (see `isspace`).
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// `text` without leading and/or trailing code points found in `chars`.
std::string strip(std::string_view text, std::string_view chars);
std::string lstrip(std::string_view text, std::string_view chars);
std::string rstrip(std::string_view text, std::string_view chars);

// The words of `text` split on runs of whitespace, with no empty words (as `str.split()`).
// With `maxsplit` >= 0, at most that many splits happen and the rest, with its leading
// whitespace removed, is the last word.
std::vector<std::string> split(std::string_view text, std::ptrdiff_t maxsplit = -1);

// --- Character classes ---------------------------------------------------------------------

// One code point, by the Unicode 14 tables: a code point assigned in a later version counts as
// unassigned (category Cn). Whitespace: \t \n \v \f \r, U+001C..U+001F, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isspace(char32_t c) noexcept;
// Letters: general categories Lu, Ll, Lt, Lm, Lo.
bool isalpha(char32_t c) noexcept;
// Decimal digits (category Nd).
bool isdecimal(char32_t c) noexcept;
// Decimal digits and other digits (superscripts, circled digits ...).
bool isdigit(char32_t c) noexcept;
// Any character with a numeric value (digits, fractions, Roman numerals, CJK numerals ...).
bool isnumeric(char32_t c) noexcept;
// isalpha, isdecimal, isdigit or isnumeric.
bool isalnum(char32_t c) noexcept;
// Everything but categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs — except that space is printable.
// This is the rule the display form (`repr`) uses to choose what it escapes.
bool isprintable(char32_t c) noexcept;
// What `\w` matches: isalnum or '_'.
bool is_word_char(char32_t c) noexcept;

// Whole strings, as the `str` methods: true when every code point qualifies and there is at
// least one (isprintable is also true for ""). ValueError for ill-formed UTF-8.
bool isspace(std::string_view text);
bool isalpha(std::string_view text);
bool isdecimal(std::string_view text);
bool isdigit(std::string_view text);
bool isnumeric(std::string_view text);
bool isalnum(std::string_view text);
bool isprintable(std::string_view text);

}  // namespace korvel::host::unicode

namespace korvel {
namespace unicode = host::unicode;
}  // namespace korvel
