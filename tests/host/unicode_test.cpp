#include "korvel/host/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/lines.hpp"

namespace korvel::host::unicode {
namespace {

// Expected values throughout are what CPython 3.11 gives for the same text.

TEST(Unicode, CaseMappingIsFullAndFoldingIsCaseless) {
  struct Case {
    std::string text, lower, upper, casefold;
  };
  const Case cases[] = {
      {"\u0130", "i\u0307", "\u0130", "i\u0307"},
      {"\u03a3\u0391\u03a3 \u03a3", "\u03c3\u03b1\u03c2 \u03c3", "\u03a3\u0391\u03a3 \u03a3",
       "\u03c3\u03b1\u03c3 \u03c3"},
      {"Stra\u00dfe", "stra\u00dfe", "STRASSE", "strasse"},
      {"\ufb01", "\ufb01", "FI", "fi"},
      {"\u01c5", "\u01c6", "\u01c4", "\u01c6"},
      {"MiXeD 123", "mixed 123", "MIXED 123", "mixed 123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower(c.text), c.lower);
    EXPECT_EQ(upper(c.text), c.upper);
    EXPECT_EQ(casefold(c.text), c.casefold);
  }
}

TEST(Unicode, NormalFormsComposeAndFoldCompatibilityCharacters) {
  EXPECT_EQ(nfc("e\u0301"), "\u00e9");
  EXPECT_EQ(nfc("\u212b"), "\u00c5");
  EXPECT_EQ(nfc("\ufb01"), "\ufb01");
  EXPECT_EQ(nfkc("\ufb01"), "fi");
  EXPECT_EQ(nfkc("\u2460"), "1");
  EXPECT_EQ(nfkc("\uff76"), "\u30ab");
}

TEST(Unicode, WhitespaceIsPythonsSet) {
  struct Case {
    char32_t c;
    bool space;
  };
  const Case cases[] = {
      {U' ', true},       {U'\t', true},     {U'\x1c', true},    {U'\x1f', true},
      {U'\u0085', true},  {U'\u00a0', true}, {U'\u2028', true},  {U'\u2029', true},
      {U'\u3000', true},  {U'\u200a', true}, {U'\u200b', false}, {U'\u180e', false},
      {U'\ufeff', false}, {U'a', false},     {U'\x1b', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(isspace(c.c), c.space);
  }

  EXPECT_EQ(strip("\u3000 x \u2029"), "x");
  EXPECT_EQ(lstrip("\x1c\x1dx\x1e\x1f"), "x\x1e\x1f");
  EXPECT_EQ(rstrip("\x1c\x1dx\x1e\x1f"), "\x1c\x1dx");
  EXPECT_EQ(strip("\u200bx\u200b"), "\u200bx\u200b");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(strip("xxhixyx", "xy"), "hi");
  EXPECT_EQ(rstrip("\U0001F600a\U0001F600b\U0001F600", "\U0001F600"), "\U0001F600a\U0001F600b");
}

TEST(Unicode, SplitSeparatesOnRunsOfWhitespace) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split("a\u00a0b\u2028c\u0085d"), (Words{"a", "b", "c", "d"}));
  EXPECT_EQ(split("a\u200bb"), (Words{"a\u200bb"}));
  EXPECT_EQ(split("\x1c\x1d"), Words{});
  EXPECT_EQ(split(""), Words{});
  EXPECT_EQ(split("  a  b  c  ", 1), (Words{"a", "b  c  "}));
  EXPECT_EQ(split("  a  b  c  ", 0), (Words{"a  b  c  "}));
  EXPECT_EQ(split(" a b ", 2), (Words{"a", "b"}));
  // Long words are scanned eight bytes at a time: a control byte or a multi-byte character inside
  // one does not end it, whitespace anywhere in the eight does.
  using namespace std::string_literals;
  EXPECT_EQ(split("abcdefgh\x01ijklmnop\x00q r\u00e9sum\u00e9sum\u00e9\u3000xyzxyzxyz\x1f"
                  "end"s),
            (Words{"abcdefgh\x01ijklmnop\x00q"s, "r\u00e9sum\u00e9sum\u00e9", "xyzxyzxyz", "end"}));
}

TEST(Unicode, CharacterClassesFollowTheStrMethods) {
  // isspace, isalpha, isdecimal, isdigit, isnumeric, isalnum, isprintable
  struct Case {
    std::string text;
    std::string flags;
  };
  // The last three (a symbol, a letter, a decimal digit) were assigned only after the host's
  // Unicode 14 tables, so they are still unassigned here.
  const Case cases[] = {
      {"\u00b2", "0001111"},     {"\u00bd", "0000111"},
      {"\u4e00", "0100111"},     {"\u0661", "0011111"},
      {"\u216b", "0000111"},     {"\u01c5", "0100011"},
      {"abc1", "0000011"},       {"a b", "0000001"},
      {"\u0301", "0000001"},     {"\x7f", "0000000"},
      {"\u00ad", "0000000"},     {" ", "1000001"},
      {"\u00a0", "1000000"},     {"\u2028", "1000000"},
      {"", "0000001"},           {"\u00e9\U0001F600", "0000001"},
      {"\U0001FAE8", "0000000"}, {"\U0001E4D0", "0000000"},
      {"\U00011F50", "0000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string flags = {
        static_cast<char>('0' + isspace(c.text)),     static_cast<char>('0' + isalpha(c.text)),
        static_cast<char>('0' + isdecimal(c.text)),   static_cast<char>('0' + isdigit(c.text)),
        static_cast<char>('0' + isnumeric(c.text)),   static_cast<char>('0' + isalnum(c.text)),
        static_cast<char>('0' + isprintable(c.text)),
    };
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_TRUE(is_word_char(U'\u00e9'));
  EXPECT_TRUE(is_word_char(U'\u0661'));
  EXPECT_FALSE(is_word_char(U'\u0301'));
  EXPECT_FALSE(is_word_char(U'-'));
  EXPECT_FALSE(is_word_char(U'\U0001E4D0'));
}

TEST(Unicode, LengthAndSliceCountCodePoints) {
  const std::string text = "h\u00e9llo\U0001F600w\u00f6rld";
  EXPECT_EQ(length(text), 11u);
  struct Case {
    std::ptrdiff_t start;
    std::optional<std::ptrdiff_t> stop;
    std::string slice;
  };
  const Case cases[] = {
      {-3, std::nullopt, "rld"}, {2, -2, "llo\U0001F600w\u00f6r"},   {5, 2, ""},
      {-100, 3, "h\u00e9l"},     {3, 100, "lo\U0001F600w\u00f6rld"}, {5, 6, "\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(slice(text, c.start, c.stop), c.slice);
  }
}

// ASCII runs are passed over sixteen and eight bytes at a time and end on the text's last word,
// so runs of every length around those sizes are counted, before, between and after multi-byte
// characters.
TEST(Unicode, LengthCountsAsciiRunsOfAnyLengthBetweenOtherCharacters) {
  for (std::size_t run = 0; run <= 35; ++run) {
    SCOPED_TRACE(run);
    const std::string ascii(run, 'a');
    EXPECT_EQ(length(ascii), run);
    EXPECT_EQ(length(ascii + "\u00e9" + ascii + "\u2014\U0001F600" + ascii), 3 * run + 3);
  }
}

// A fault after a long ASCII run is still reported at its own position.
TEST(Unicode, IllFormedBytesAfterAsciiRunsAreReportedWhereTheyAre) {
  const auto expect_value_error = [](const std::string& text, const std::string& message) {
    EXPECT_FALSE(is_valid_utf8(text));
    for (const auto& check : {+[](std::string_view t) { (void)length(t); },
                              +[](std::string_view t) { check_utf8(t); }}) {
      try {
        check(text);
        ADD_FAILURE() << "expected ValueError";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), message);
      }
    }
  };
  for (std::size_t run : {7, 8, 9, 16, 31}) {
    SCOPED_TRACE(run);
    const std::string ascii(run, 'a');
    expect_value_error(ascii + "\u00e9" + ascii + "\xff" + ascii,
                       "'utf-8' codec can't decode byte 0xff in position " +
                           std::to_string(2 * run + 2) + ": invalid start byte");
    expect_value_error(ascii + "\xe2\x82", "'utf-8' codec can't decode bytes in position " +
                                               std::to_string(run) + "-" + std::to_string(run + 1) +
                                               ": unexpected end of data");
  }
}

TEST(Unicode, IllFormedUtf8IsAValueErrorUnlessRepaired) {
  struct Case {
    std::string bytes, message, repaired;
  };
  const Case cases[] = {
      {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", "\ufffd"},
      {"\xe2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data",
       "\ufffd"},
      {"\xe2(\xa1", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte",
       "\ufffd(\ufffd"},
      {"abc\xed\xa0",
       "'utf-8' codec can't decode byte 0xed in position 3: invalid continuation byte",
       "abc\ufffd\ufffd"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte",
       "\ufffd\ufffd"},
      {"\xf4\x90\x80\x80",
       "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte",
       "\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_EQ(repair_utf8(c.bytes), c.repaired);
    try {
      (void)length(c.bytes);
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_THROW(lower(c.bytes), ValueError);
    EXPECT_THROW(split(c.bytes), ValueError);
  }
  EXPECT_EQ(to_code_points("a\U0001F600"), U"a\U0001F600");
  EXPECT_EQ(from_code_points(U"a\U0001F600"), "a\U0001F600");
  EXPECT_THROW(from_code_points(std::u32string(1, char32_t{0x110000})), ValueError);
}

TEST(Unicode, LoneSurrogatesFromJsonAreCharactersOfTheirOwn) {
  const std::string surrogate = "\xed\xa0\x80";  // U+D800, as json_loads keeps "\ud800"
  const std::string text = " \u00c9" + surrogate + "x ";
  EXPECT_EQ(length(text), 5u);
  EXPECT_EQ(slice(text, 2, 3), surrogate);
  EXPECT_EQ(lower(text), " \u00e9" + surrogate + "x ");
  EXPECT_EQ(upper(text), " \u00c9" + surrogate + "X ");
  EXPECT_EQ(casefold(text), " \u00e9" + surrogate + "x ");
  EXPECT_EQ(nfc("e\u0301" + surrogate), "\u00e9" + surrogate);
  EXPECT_EQ(strip(text), "\u00c9" + surrogate + "x");
  EXPECT_EQ(split(text), (std::vector<std::string>{"\u00c9" + surrogate + "x"}));
  EXPECT_FALSE(isalpha(text));
  EXPECT_FALSE(isprintable(surrogate));
  EXPECT_EQ(to_code_points(surrogate), std::u32string(1, char32_t{0xD800}));
  EXPECT_EQ(from_code_points(std::u32string(1, char32_t{0xD800})), surrogate);
  // Sinks that need strict UTF-8 see it as ill-formed and replace it.
  EXPECT_FALSE(is_valid_utf8(surrogate));
  EXPECT_THROW(check_utf8(surrogate), ValueError);
  EXPECT_EQ(repair_utf8("a" + surrogate), "a\ufffd\ufffd\ufffd");
}

TEST(Unicode, SplitlinesCutsAtEveryLineBoundaryAndNowhereElse) {
  using Lines = std::vector<std::string>;
  const std::string surrogate = "\xed\xa0\x80";
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\r\nb\n\n", {"a", "", "b", ""}},
      {"a\x0b"
       "b\x0c"
       "c\x1c"
       "d\x1d"
       "e\x1e"
       "f\x1f"
       "g",
       {"a", "b", "c", "d", "e", "f\x1fg"}},
      {"a\u0085b\u2028c\u2029d\r", {"a", "b", "c", "d"}},
      // Other characters that share a lead byte with a boundary stay inside their line.
      {"\u00a3\u2026\u20ac\u2027\u202a", {"\u00a3\u2026\u20ac\u2027\u202a"}},
      {surrogate + "\n" + surrogate, {surrogate, surrogate}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(splitlines(each.text), each.lines);
  }
  EXPECT_THROW(splitlines("a\nb\xff"), ValueError);
  EXPECT_THROW(splitlines("a\xe2\x80"), ValueError);
}

}  // namespace
}  // namespace korvel::host::unicode
