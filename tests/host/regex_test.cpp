#include "korvel/host/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::host {
namespace {

// Expected values throughout are what CPython 3.11's `re` gives for the same pattern and text.

using Spans = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;
using Strings = std::vector<std::string>;

// The spans of `find_all`'s matches; `find_all_spans` must give the same, bytes included.
Spans spans_of(const Regex& regex, std::string_view text) {
  Spans spans;
  const std::vector<RegexMatch> matches = regex.find_all(text);
  const std::vector<RegexSpan> light = regex.find_all_spans(text);
  EXPECT_EQ(light.size(), matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    spans.push_back(matches[i].span());
    if (i >= light.size()) continue;
    EXPECT_EQ(std::pair(light[i].start, light[i].end), matches[i].span());
    EXPECT_EQ(std::pair(light[i].byte_start, light[i].byte_end),
              std::pair(matches[i].byte_start(), matches[i].byte_end()));
  }
  return spans;
}

TEST(Regex, WordsAndBoundariesAreUnicodeAndOffsetsCountCodePoints) {
  const Regex words(R"(\b\w+\b)");
  const std::string text = "na\u00efve caf\u00e9 \U0001F600 x\u0661\u0662 don't";
  EXPECT_EQ(words.find_all_strings(text),
            (Strings{"na\u00efve", "caf\u00e9", "x\u0661\u0662", "don", "t"}));
  EXPECT_EQ(spans_of(words, text), (Spans{{0, 5}, {6, 10}, {13, 16}, {17, 20}, {21, 22}}));
  EXPECT_EQ(spans_of(Regex(R"(\B\w)"), "\u00e9a b"), (Spans{{1, 2}}));

  const auto m = Regex(R"((?P<first>é+)(?P<rest>\w*))").search("xx\U0001F600\u00e9\u00e9bc!");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(), (std::pair<std::ptrdiff_t, std::ptrdiff_t>{3, 7}));
  EXPECT_EQ(m->start("first"), 3);
  EXPECT_EQ(m->end("rest"), 7);
  EXPECT_EQ(*m->group("rest"), "bc");
  EXPECT_EQ(m->byte_start(), 6u);
  EXPECT_EQ(m->byte_end(), 12u);
}

// Offsets of matches far apart, across runs of one- to four-byte characters of every length, so
// the counting between them crosses word boundaries in every alignment.
TEST(Regex, OffsetsCountCodePointsAcrossLongMixedRuns) {
  const std::vector<std::pair<std::string, std::ptrdiff_t>> pieces = {
      {"a", 1}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 1}, {"bc", 2}};
  std::string text;
  std::ptrdiff_t code_points = 0;
  Spans expected;
  for (int run = 0; run < 40; ++run) {
    for (int i = 0; i < run; ++i) {
      const auto& [piece, length] = pieces[static_cast<std::size_t>(i + run) % pieces.size()];
      text += piece;
      code_points += length;
    }
    text += "X";
    expected.emplace_back(code_points, code_points + 1);
    ++code_points;
  }
  EXPECT_EQ(spans_of(Regex("X"), text), expected);
  // Backwards too: a group that starts before the previous match's end.
  const auto last = Regex("(\\S{3})X$").search(text);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->span(), (std::pair{code_points - 4, code_points}));
  // Thousands of characters between matches, more than the counter adds up in one step.
  std::string far;
  for (int i = 0; i < 3000; ++i) far += "\u00e9";
  far += "X" + std::string(5000, 'a') + "X";
  EXPECT_EQ(spans_of(Regex("X"), far), (Spans{{3000, 3001}, {8001, 8002}}));
}

TEST(Regex, SearchMatchAndFullmatchAnchorDifferently) {
  EXPECT_FALSE(Regex("b").match("ab"));
  EXPECT_TRUE(Regex("b").search("ab"));
  EXPECT_TRUE(Regex("a|ab").fullmatch("ab"));
  EXPECT_FALSE(Regex("a").fullmatch("ab"));
  EXPECT_EQ(spans_of(Regex(R"(\w+$)", RegexFlags::multiline), "ab\ncd\n"), (Spans{{0, 2}, {3, 5}}));
  EXPECT_EQ(spans_of(Regex(R"(\w+\Z)", RegexFlags::multiline), "ab\ncd\n"), Spans{});
  EXPECT_EQ(spans_of(Regex("^", RegexFlags::multiline), "a\nb\n"), (Spans{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(Regex("(?m)^").sub(">", "a\n\n"), ">a\n>\n>");
  EXPECT_EQ(spans_of(Regex("(?i)stra\u00dfe"), "STRASSE Stra\u00dfe STRA\u1e9eE"),
            (Spans{{8, 14}, {15, 21}}));
  EXPECT_EQ(Regex("\u00e9", RegexFlags::ignorecase).sub("<\\g<0>>", "\u00c9\u00e9E"),
            "<\u00c9><\u00e9>E");
  EXPECT_TRUE(Regex("a.b", RegexFlags::dotall).fullmatch("a\nb"));
  EXPECT_FALSE(Regex("a.b").fullmatch("a\nb"));
  EXPECT_EQ(spans_of(Regex("a  b # comment", RegexFlags::verbose), "ab a b"), (Spans{{0, 2}}));
}

TEST(Regex, EmptyMatchesFollowPythonsRules) {
  const Regex stars("x*");
  EXPECT_EQ(spans_of(stars, "abxd"), (Spans{{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}));
  EXPECT_EQ(stars.sub("-", "abxd"), "-a-b--d-");
  EXPECT_EQ(stars.split("axbc"), (Strings{"", "a", "", "b", "c", ""}));
  EXPECT_EQ(spans_of(Regex("|a"), "xa"), (Spans{{0, 0}, {1, 1}, {1, 2}, {2, 2}}));
  EXPECT_EQ(Regex(R"(\s*)").split("a b  c"), (Strings{"", "a", "", "b", "", "c", ""}));
  EXPECT_EQ(spans_of(Regex("x*"), "\U0001F600"), (Spans{{0, 0}, {1, 1}}));
}

TEST(Regex, SubFillsTemplatesAndCallables) {
  const Regex pairs(R"((?P<w>\w+)=(?P<v>\d+)?)");
  const std::string text = "a=1 b\u00e9= c=3";
  struct Case {
    std::string replacement, result;
  };
  const Case cases[] = {
      {R"(\g<v>:\g<w>)", "1:a :b\u00e9 3:c"},
      {R"(\2\1)", "1a b\u00e9 3c"},
      {R"([\g<0>])", "[a=1] [b\u00e9=] [c=3]"},
      {R"(\n\t\\)", "\n\t\\ \n\t\\ \n\t\\"},
      {R"(\&)", "\\& \\& \\&"},
      {R"(\0\101)", std::string("\0A \0A \0A", 8)},
      {R"(é\g<1>)", "\u00e9a \u00e9b\u00e9 \u00e9c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    EXPECT_EQ(pairs.sub(c.replacement, text), c.result);
  }

  const Regex digit(R"(\d)");
  const auto doubled = [](const RegexMatch& m) {
    return std::to_string(std::stoi(*m.group()) * 2);
  };
  EXPECT_EQ(digit.sub(doubled, "a1b5", 1), "a2b5");
  EXPECT_EQ(digit.sub(doubled, "a1b5"), "a2b10");
  EXPECT_EQ(pairs.search("k=7")->expand(R"(\g<w> is \2)"), "k is 7");
}

TEST(Regex, BadReplacementTemplatesAreRefused) {
  const Regex pairs(R"((?P<w>\w+)=(?P<v>\d+)?)");
  struct Case {
    std::string replacement, message;
  };
  const Case cases[] = {
      {R"(\q)", R"(bad escape \q at position 0 in replacement '\q')"},
      {"\\", R"(bad escape (end of pattern) at position 0 in replacement '\')"},
      {R"(\3)", R"(invalid group reference 3 at position 1 in replacement '\3')"},
      {R"(\g<1)", R"(missing >, unterminated name at position 3 in replacement '\g<1')"},
      {R"(\g<>)", R"(missing group name at position 3 in replacement '\g<>')"},
      {R"(\g<-1>)", R"(bad character in group name '-1' at position 3 in replacement '\g<-1>')"},
      {R"(\400)", R"(octal escape value \400 outside of range 0-0o377 at position 0 in )"
                  R"(replacement '\400')"},
      {R"(é\q)", R"(bad escape \q at position 1 in replacement 'é\q')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    try {
      pairs.sub(c.replacement, "a=1");
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    pairs.sub(R"(\g<x>)", "a=1");
    ADD_FAILURE() << "expected IndexError";
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "unknown group name 'x'");
  }
}

TEST(Regex, GroupsSplitAndFindAllStrings) {
  const auto m = Regex("(a)|(b)").search("xb");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups(), (std::vector<std::optional<std::string>>{std::nullopt, "b"}));
  EXPECT_EQ(m->span(1), (std::pair<std::ptrdiff_t, std::ptrdiff_t>{-1, -1}));
  EXPECT_EQ(m->byte_start(1), std::string::npos);
  EXPECT_THROW(m->group(3), IndexError);
  EXPECT_THROW(m->group("nope"), IndexError);
  const auto named = Regex("(?P<k>\\w)=(\\d)").search("a=1");
  EXPECT_EQ(named->groupdict(),
            (std::vector<std::pair<std::string, std::optional<std::string>>>{{"k", "a"}}));

  // Python gives None for the group that took no part; here it is "".
  EXPECT_EQ(Regex("(,)|;").split("a,b;c"), (Strings{"a", ",", "b", "", "c"}));
  EXPECT_EQ(Regex(",").split("a,b,c,d", 2), (Strings{"a", "b", "c,d"}));
  EXPECT_EQ(Regex(R"((\w)\w)").find_all_strings("ab cd e"), (Strings{"a", "c"}));
  EXPECT_EQ(Regex(R"(\w\w)").find_all_strings("ab cd e"), (Strings{"ab", "cd"}));
  EXPECT_THROW(Regex("(a)(b)").find_all_strings("ab"), ValueError);
}

TEST(Regex, EscapedTextMatchesItself) {
  const std::string text = "a.b*c (1)\t\u00e9#-&~";
  EXPECT_EQ(Regex::escape(text), "a\\.b\\*c\\ \\(1\\)\\\t\u00e9\\#\\-\\&\\~");
  EXPECT_TRUE(Regex(Regex::escape(text)).fullmatch(text));
  EXPECT_TRUE(Regex(Regex::escape(text), RegexFlags::verbose).fullmatch(text));
}

// A pattern may turn the JIT off itself; it then matches through the interpreter.
TEST(Regex, PatternsThatRefuseTheJitStillMatch) {
  const Regex no_jit("(*NO_JIT)a+");
  const auto found = no_jit.search("xaa");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->start(), 1);
  EXPECT_EQ(found->group(), "aa");
  EXPECT_TRUE(no_jit.fullmatch("aaa"));
  EXPECT_FALSE(no_jit.search("b"));
  EXPECT_EQ(no_jit.sub("-", "baab"), "b-b");
}

TEST(Regex, BadPatternsAndIllFormedTextAreValueErrors) {
  try {
    Regex("\u00e9(b");
    ADD_FAILURE() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "missing closing parenthesis at position 3 in regular expression '\u00e9(b'");
  }
  EXPECT_THROW(Regex("a{2,1}"), ValueError);
  EXPECT_THROW(Regex("\xff"), ValueError);
  EXPECT_THROW(Regex("a\\Cb"), ValueError);
  EXPECT_THROW(Regex("a").search("a\xff"), ValueError);
}

TEST(Regex, PathologicalBacktrackingHitsTheLimit) {
  const std::string text = std::string(30, 'a') + "!";
  for (const char* pattern : {"(a+)+$", "^(a|a)*$"}) {
    SCOPED_TRACE(pattern);
    const Regex regex(pattern);
    EXPECT_THROW(regex.search(text), RegexLimitError);
    EXPECT_THROW(regex.fullmatch(text), RegexLimitError);
    try {
      regex.find_all(text);
      ADD_FAILURE() << "expected RegexLimitError";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.class_name(), "RegexLimitError");
      EXPECT_NE(std::string(e.what()).find("match limit"), std::string::npos);
    }
  }

  // Each limit is a setting; the anchored match below runs without JIT, where depth counts.
  const std::string long_text = std::string(2000, 'a') + "c";
  EXPECT_TRUE(Regex("(?:a|b)*c").match(long_text));
  EXPECT_THROW(Regex("(?:a|b)*c", RegexFlags::none, {.depth_limit = 100}).match(long_text),
               RegexLimitError);
  const std::string short_text = std::string(15, 'a') + "!";
  EXPECT_FALSE(Regex("(a+)+$").search(short_text));
  EXPECT_THROW(Regex("(a+)+$", RegexFlags::none, {.match_limit = 1000}).search(short_text),
               RegexLimitError);
}

TEST(Regex, MatchesThatCannotAdvanceFailInsteadOfLooping) {
  // A \K reached through recursion inside a lookahead puts the start after the end.
  const Regex after_end("(?=a(?R))|\\K");
  EXPECT_THROW(after_end.search("ab"), ValueError);
  EXPECT_THROW(after_end.find_all("ab"), ValueError);
  EXPECT_THROW(after_end.sub("", "ab"), ValueError);
  EXPECT_THROW(after_end.split("ab"), ValueError);
  // A recursion that consumes nothing.
  EXPECT_THROW(Regex("(|(?1))").find_all(""), RegexLimitError);
}

TEST(Regex, LoneSurrogatesFromJsonAreCharactersOfNoClass) {
  const std::string surrogate = "\xED\xA0\x80";  // U+D800, as json_loads keeps "\ud800"
  const std::string text = "a" + surrogate + "b " + surrogate;
  EXPECT_EQ(spans_of(Regex(R"(\w+)"), text), (Spans{{0, 1}, {2, 3}}));
  const auto m = Regex("a(.)b").search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group(1), surrogate);
  EXPECT_EQ(m->span(), (std::pair<std::ptrdiff_t, std::ptrdiff_t>{0, 3}));
  EXPECT_EQ(Regex(surrogate).sub("<\\g<0>" + surrogate + ">", text),
            "a<" + surrogate + surrogate + ">b <" + surrogate + surrogate + ">");
  EXPECT_EQ(Regex(R"(\s)").split(text), (Strings{"a" + surrogate + "b", surrogate}));
  EXPECT_THROW(Regex("a").search("\xED\xA0"), ValueError);
}

TEST(Regex, OneRegexServesManyThreads) {
  const Regex words(R"(\w+)");
  const std::string text = "one two \u00e9t\u00e9 four";
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) counts[t] += words.find_all(text).size();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::size_t count : counts) EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace korvel::host
