#include "korvel/host/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvel/host/errors.hpp"

namespace korvel::host {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Repr, StringsQuoteAndEscapeAsTheHostDoes) {
  const TextCase cases[] = {
      {"", "''"},
      {"a", "'a'"},
      {"it's", R"("it's")"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(both ' and ")", R"('both \' and "')"},
      {R"(back\slash)", R"('back\\slash')"},
      {"tab\tnl\nr\r", R"('tab\tnl\nr\r')"},
      {std::string("\x00\x1f\x7f", 3), R"('\x00\x1f\x7f')"},
      {"\u0080\u00a0\u00ad", R"('\x80\xa0\xad')"},
      {"é ü ß", "'é ü ß'"},
      {"\u2028\u200b", R"('\u2028\u200b')"},
      {"\xED\xA0\x80", R"('\ud800')"},  // a lone surrogate, as JSON text may carry one
      {"\U0001F600", "'\U0001F600'"},
      {"\U000E0001", R"('\U000e0001')"},
      {"\U0010FFFF", R"('\U0010ffff')"},
      {"\u0378", R"('\u0378')"},          // unassigned
      {"\U0001FAE8", R"('\U0001fae8')"},  // assigned only after the host's Unicode 14 tables
      {"İ", "'İ'"},
      {"\u3000x", R"('\u3000x')"},
      {"中文", "'中文'"},
      {"bad \xff byte", R"('bad \xff byte')"},  // not UTF-8: shown byte by byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(repr_string(c.input), c.expected);
    EXPECT_EQ(repr(Value(c.input)), c.expected);
  }
}

TEST(Repr, FloatsUseShortestDigitsAndTheHostLayout) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.5e-5, "2.5e-05"},
      {123.456, "123.456"},
      {1e22, "1e+22"},
      {-1.5e-7, "-1.5e-07"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(repr_float(c.value), c.expected);
    EXPECT_EQ(repr(Value(c.value)), c.expected);
  }
}

TEST(Repr, ScalarsAndNestedContainers) {
  const Value nested = Value::parse(R"([1, 2.0, "a", null, true, false, [], {},
                                       {"k": [1, {"x": null}]}])");
  EXPECT_EQ(repr(nested), "[1, 2.0, 'a', None, True, False, [], {}, {'k': [1, {'x': None}]}]");
  EXPECT_EQ(repr(Value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(repr(Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(repr(Value::binary({'a', '\'', 0, 0xff})), R"(b"a'\x00\xff")");
  // Maps keep insertion order.
  Value map = Value::object();
  map["z"] = 1;
  map["a"] = "it's";
  EXPECT_EQ(repr(map), R"({'z': 1, 'a': "it's"})");
}

TEST(StrForm, StringsStayBareEverythingElseIsRepr) {
  EXPECT_EQ(str_form("it's"), "it's");
  EXPECT_EQ(str_form(nullptr), "None");
  EXPECT_EQ(str_form(1e-05), "1e-05");
  EXPECT_EQ(str_form(Value::array({"a", 1})), "['a', 1]");
}

TEST(FormatTemplate, FillsNamesInPlainFormAndKeepsEscapedBraces) {
  const Value values = {{"name", "Ann"}, {"n", 3}, {"items", {"a", 1.5}}, {"none", nullptr}};
  EXPECT_EQ(format_template("Hi {name}, {n} {items} {none} {{literal}} }}{{", values),
            "Hi Ann, 3 ['a', 1.5] None {literal} }{");
  EXPECT_EQ(format_template("", values), "");
  EXPECT_EQ(format_template("{name}{name}", values), "AnnAnn");
}

TEST(FormatTemplate, RejectsMissingNamesAndMalformedTemplates) {
  const Value values = {{"name", "Ann"}};
  try {
    format_template("Hi {who}", values);
    FAIL() << "expected KeyError";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'who'");
  }
  for (const char* bad :
       {"{", "oops }", "{name", "{}", "{name!r}", "{name:>5}", "{a.b}", "{a[0]}", "{0}", "{12}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(format_template(bad, Value{{"name", "Ann"}, {"0", 1}, {"12", 2}}), ValueError);
  }
  EXPECT_THROW(format_template("{name}", Value::array()), TypeError);
}

TEST(PercentFormat, ConvertsLikeTheHostOperator) {
  struct Case {
    std::string tmpl;
    std::vector<Value> args;
    std::string expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"%s took %.1f ms", {"step", 12.34}, "step took 12.3 ms"},
      {"%r and %s", {"it's", nullptr}, R"("it's" and None)"},
      {"%.0d", {0}, "0"},
      {"%05.3d", {5}, "00005"},
      {"%-05d|", {3}, "3    |"},
      {"%+05d", {3}, "+0003"},
      {"% d", {3}, " 3"},
      {"% 05d", {-5}, "-0005"},
      {"%-+6d|", {5}, "+5    |"},
      {"%#x %#X %#o %x", {255, 255, 8, -255}, "0xff 0XFF 0o10 -ff"},
      {"%#010x", {255}, "0x000000ff"},
      {"%#5o", {8}, " 0o10"},
      {"%.3x", {5}, "005"},
      {"%x", {std::numeric_limits<uint64_t>::max()}, "ffffffffffffffff"},
      {"%d %i %u", {true, 12, -3}, "1 12 -3"},
      {"%d %d", {3.9, -3.9}, "3 -3"},
      {"%d", {1e20}, "100000000000000000000"},
      {"%010f", {inf}, "0000000inf"},
      {"%+f", {std::nan("")}, "+nan"},
      {"%F %E", {inf, std::nan("")}, "INF NAN"},
      {"%G %g %g %g", {1e-10, 1e16, 123456.0, 1234567.0}, "1E-10 1e+16 123456 1.23457e+06"},
      {"%#g %#.0f %#.0e", {1.0, 3.0, 3.0}, "1.00000 3. 3.e+00"},
      {"%.2f %e %+.2e", {2.675, 0.0, 12345.678}, "2.67 0.000000e+00 +1.23e+04"},
      {"%08.3f", {-3.14159}, "-003.142"},
      {"%.17g %.0f %.0f", {0.1, 0.5, 1.5}, "0.10000000000000001 0 2"},
      {"%f", {-0.0}, "-0.000000"},
      {"%.3s|%5s|%-5r|%05s", {"abcdef", "é", "a", "ab"}, "abc|    é|'a'  |   ab"},
      {"%5.1s|%.0s|", {"abc", "abc"}, "    a||"},
      {"%c%c%c", {65, "é", true}, std::string("Aé\x01", 4)},
      {"%a", {Value::array({"é", "\U0001F600"})}, R"(['\xe9', '\U0001f600'])"},
      {"%s", {Value::array({1, "a"})}, "[1, 'a']"},
      {"%s", {Value::object()}, "{}"},
      {"%s %(a)s", {Value{{"a", 1}}}, "{'a': 1} 1"},
      {"%(a)s-%(b)05.1f", {Value{{"a", "x"}, {"b", 2.25}}}, "x-002.2"},
      {"no specs", {Value{{"a", 1}}}, "no specs"},
      {"100%% done", {}, "100% done"},
      {"%*d|%-*d|%.*f", {5, 3, 3, 7, 2, 3.14159}, "    3|7  |3.14"},
      {"%*s", {-5, "a"}, "a    "},
      {"%ld %hd %Lf", {1, 2, 0.5}, "1 2 0.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(percent_format(c.tmpl, c.args), c.expected);
  }
}

TEST(PercentFormat, RaisesTheHostErrors) {
  struct Case {
    std::string tmpl;
    std::vector<Value> args;
    std::string message;
  };
  const Case type_errors[] = {
      {"%d", {"x"}, "%d format: a real number is required, not str"},
      {"%x", {1.5}, "%x format: an integer is required, not float"},
      {"%s %s", {1}, "not enough arguments for format string"},
      {"%s", {1, 2}, "not all arguments converted during string formatting"},
      {"%(a)s", {1}, "format requires a mapping"},
      {"%(a)s %s", {Value{{"a", 1}}}, "not enough arguments for format string"},
      {"%c", {"ab"}, "%c requires int or char"},
      {"%f", {"x"}, "must be real number, not str"},
      {"%*d", {"a", 3}, "* wants int"},
      {"%q", {}, "not enough arguments for format string"},
  };
  for (const auto& c : type_errors) {
    SCOPED_TRACE(c.tmpl);
    try {
      percent_format(c.tmpl, c.args);
      ADD_FAILURE() << "expected TypeError";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  const Case value_errors[] = {
      {"%q", {1}, "unsupported format character 'q' (0x71) at index 1"},
      {"é %5é", {1}, "unsupported format character '?' (0xe9) at index 4"},
      {"%5%", {1}, "unsupported format character '%' (0x25) at index 2"},
      {"%", {1}, "incomplete format"},
      {"%(a", {Value{{"a", 1}}}, "incomplete format key"},
      {"%d", {std::nan("")}, "cannot convert float NaN to integer"},
      {"%.1073741823f", {1.0}, "precision too big: 1073741823 is more than 4096 digits"},
      {"%.5000ld", {1}, "precision too big: 5000 is more than 4096 digits"},
  };
  for (const auto& c : value_errors) {
    SCOPED_TRACE(c.tmpl);
    try {
      percent_format(c.tmpl, c.args);
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  const Case overflow_errors[] = {
      {"%c", {0x110000}, "%c arg not in range(0x110000)"},
      {"%c", {-1}, "%c arg not in range(0x110000)"},
      {"%c", {UINT64_MAX}, "%c arg not in range(0x110000)"},
      {"%d", {std::numeric_limits<double>::infinity()}, "cannot convert float infinity to integer"},
      {"%u",
       {-std::numeric_limits<double>::infinity()},
       "cannot convert float infinity to integer"},
  };
  for (const auto& c : overflow_errors) {
    SCOPED_TRACE(c.tmpl);
    try {
      percent_format(c.tmpl, c.args);
      ADD_FAILURE() << "expected OverflowError";
    } catch (const OverflowError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(percent_format("%(b)s", {Value{{"a", 1}}}), KeyError);
  EXPECT_EQ(percent_format("%.4096f", {0.5}).size(), 4098u);
  EXPECT_EQ(percent_format("%.9999s", {"cut"}), "cut");
}

}  // namespace
}  // namespace korvel::host
