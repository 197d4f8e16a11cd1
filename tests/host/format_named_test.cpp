#include "korvel/host/format_named.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::host {
namespace {

// The values every golden template is filled from.
Value golden_scope() {
  Value scope = Value::parse(R"({
    "city": "Oslo", "name": "Ann", "n": 42, "neg": -42, "big": 18446744073709551615,
    "pi": 3.14159, "x": 1234567.891, "tiny": 1e-7, "huge": 1e22, "zero": 0.0, "negz": -0.0,
    "t": true, "f": false, "none": null, "items": ["a", 1, 2.5],
    "user": {"name": "Bo", "id": "x1", "tags": ["p", "q"], "a b": 1},
    "uni": "h\u00e9llo w\u00f6rld", "emoji": "a\ud83d\ude00b", "w": 8, "p": 3, "fs": "*^",
    "half": 0.125, "q": "it's", "code": 65})");
  scope["inf"] = std::numeric_limits<double>::infinity();
  scope["nan"] = std::numeric_limits<double>::quiet_NaN();
  scope["ninf"] = -std::numeric_limits<double>::infinity();
  return scope;
}

struct Golden {
  const char* tmpl;
  const char* error;  // the class raised, or "" for a filled template
  const char* text;   // the filled template, or the error's message
};

// Each template filled by the host's own `str.format(**scope)` over the scope above, recorded
// once: its output, or the class and message of what it raised.
constexpr Golden kGolden[] = {
    {"Weather in {city}", "", "Weather in Oslo"},
    {"{{city}}", "", "{city}"},
    {"{{", "", "{"},
    {"}}", "", "}"},
    {"a{{b}}c{city}", "", "a{b}cOslo"},
    {"", "", ""},
    {"plain", "", "plain"},
    {"{", "ValueError", "Single '{' encountered in format string"},
    {"}", "ValueError", "Single '}' encountered in format string"},
    {"a{b", "ValueError", "expected '}' before end of string"},
    {"a}b", "ValueError", "Single '}' encountered in format string"},
    {"{city", "ValueError", "expected '}' before end of string"},
    {"{city}}", "ValueError", "Single '}' encountered in format string"},
    {"{ci{ty}", "ValueError", "unexpected '{' in field name"},
    {"{}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{0}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{0}{}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{}{0}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{missing}", "KeyError", "'missing'"},
    {"Hello {name}", "", "Hello Ann"},
    {"{user[name]}", "", "Bo"},
    {"{user[nope]}", "KeyError", "'nope'"},
    {"{user[0]}", "KeyError", "0"},
    {"{user[a b]}", "", "1"},
    {"{user[tags][1]}", "", "q"},
    {"{user[tags][5]}", "IndexError", "list index out of range"},
    {"{items[0]}", "", "a"},
    {"{items[2]}", "", "2.5"},
    {"{items[3]}", "IndexError", "list index out of range"},
    {"{items[x]}", "TypeError", "list indices must be integers or slices, not str"},
    {"{city[0]}", "", "O"},
    {"{city[3]}", "", "o"},
    {"{city[4]}", "IndexError", "string index out of range"},
    {"{city[x]}", "TypeError", "string indices must be integers, not 'str'"},
    {"{n[0]}", "TypeError", "'int' object is not subscriptable"},
    {"{none[0]}", "TypeError", "'NoneType' object is not subscriptable"},
    {"{t[x]}", "TypeError", "'bool' object is not subscriptable"},
    {"{emoji[1]}", "",
     "\xf0"
     "\x9f"
     "\x98"
     "\x80"
     ""},
    {"{uni[1]}", "",
     "\xc3"
     "\xa9"
     ""},
    {"{user[name}", "ValueError", "expected '}' before end of string"},
    {"{user[name]x}", "ValueError", "Only '.' or '[' may follow ']' in format field specifier"},
    {"{user[name].x}", "AttributeError", "'str' object has no attribute 'x'"},
    {"{user.name}", "AttributeError", "'dict' object has no attribute 'name'"},
    {"{n.}", "ValueError", "Empty attribute in format string"},
    {"{n[]}", "ValueError", "Empty attribute in format string"},
    {"{city!r}", "", "'Oslo'"},
    {"{city!s}", "", "Oslo"},
    {"{city!a}", "", "'Oslo'"},
    {"{uni!a}", "", "'h\\xe9llo w\\xf6rld'"},
    {"{uni!r}", "",
     "'h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld'"},
    {"{emoji!a}", "", "'a\\U0001f600b'"},
    {"{q!r}", "", "\"it's\""},
    {"{n!r}", "", "42"},
    {"{pi!s}", "", "3.14159"},
    {"{items!r}", "", "['a', 1, 2.5]"},
    {"{user!r}", "", "{'name': 'Bo', 'id': 'x1', 'tags': ['p', 'q'], 'a b': 1}"},
    {"{none!s}", "", "None"},
    {"{t!r}", "", "True"},
    {"{city!x}", "ValueError", "Unknown conversion specifier x"},
    {"{city!}", "ValueError", "unmatched '{' in format spec"},
    {"{city!r", "ValueError", "unmatched '{' in format spec"},
    {"{city!rx}", "ValueError", "expected ':' after conversion specifier"},
    {"{city!r:>8}", "", "  'Oslo'"},
    {"{city!s:^9}", "", "  Oslo   "},
    {"{n!r:>5}", "", "   42"},
    {"{n:>{w}}", "", "      42"},
    {"{pi:.{p}f}", "", "3.142"},
    {"{city:{fs}10}", "", "***Oslo***"},
    {"{n:{w}{p}}", "",
     "                                                                                 42"},
    {"{n:{missing}}", "KeyError", "'missing'"},
    {"{n:{w:{p}}}", "ValueError", "Max string recursion exceeded"},
    {"{n:{}}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{n:{0}}", "IndexError", "Replacement index 0 out of range for positional args tuple"},
    {"{ city }", "KeyError", "' city '"},
    {"{ci ty}", "KeyError", "'ci ty'"},
    {"{\xc3"
     "\xa9"
     "}",
     "KeyError",
     "'\xc3"
     "\xa9"
     "'"},
    {"{99999999999999999999}", "ValueError", "Too many decimal digits in format string"},
    {"{items[99999999999999999999]}", "ValueError", "Too many decimal digits in format string"},
    {"{user[-1]}", "KeyError", "'-1'"},
    {"{items[-1]}", "TypeError", "list indices must be integers or slices, not str"},
    {"{n:>{w}.{p}}", "ValueError", "Precision not allowed in integer format specifier"},
    {"x{n}y{neg}z", "", "x42y-42z"},
    {"{emoji:>5}", "",
     "  a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{uni:.3}", "",
     "h\xc3"
     "\xa9"
     "l"},
    {"{uni:*^15}", "",
     "**h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld**"},
    {"{emoji:\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "<6}",
     "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "\xf0"
     "\x9f"
     "\x98"
     "\x80"
     ""},
    {"{code:c}", "", "A"},
    {"{code:05c}", "", "0000A"},
    {"{n:c}", "", "*"},
    {"{neg:c}", "OverflowError", "%c arg not in range(0x110000)"},
    {"{big:c}", "OverflowError", "Python int too large to convert to C long"},
    {"{t:c}", "",
     "\x01"
     ""},
    {"{code:+c}", "ValueError", "Sign not allowed with integer format specifier 'c'"},
    {"{code:#c}", "ValueError", "Alternate form (#) not allowed with integer format specifier 'c'"},
    {"{n:d}", "", "42"},
    {"{neg:d}", "", "-42"},
    {"{big:d}", "", "18446744073709551615"},
    {"{t:d}", "", "1"},
    {"{n:5}", "", "   42"},
    {"{neg:5}", "", "  -42"},
    {"{big:5}", "", "18446744073709551615"},
    {"{t:5}", "", "    1"},
    {"{n:<5}", "", "42   "},
    {"{neg:<5}", "", "-42  "},
    {"{big:<5}", "", "18446744073709551615"},
    {"{t:<5}", "", "1    "},
    {"{n:^6}", "", "  42  "},
    {"{neg:^6}", "", " -42  "},
    {"{big:^6}", "", "18446744073709551615"},
    {"{t:^6}", "", "  1   "},
    {"{n:=+7}", "", "+    42"},
    {"{neg:=+7}", "", "-    42"},
    {"{big:=+7}", "", "+18446744073709551615"},
    {"{t:=+7}", "", "+     1"},
    {"{n:05}", "", "00042"},
    {"{neg:05}", "", "-0042"},
    {"{big:05}", "", "18446744073709551615"},
    {"{t:05}", "", "00001"},
    {"{n:+}", "", "+42"},
    {"{neg:+}", "", "-42"},
    {"{big:+}", "", "+18446744073709551615"},
    {"{t:+}", "", "+1"},
    {"{n: }", "", " 42"},
    {"{neg: }", "", "-42"},
    {"{big: }", "", " 18446744073709551615"},
    {"{t: }", "", " 1"},
    {"{n:-}", "", "42"},
    {"{neg:-}", "", "-42"},
    {"{big:-}", "", "18446744073709551615"},
    {"{t:-}", "", "1"},
    {"{n:,}", "", "42"},
    {"{neg:,}", "", "-42"},
    {"{big:,}", "", "18,446,744,073,709,551,615"},
    {"{t:,}", "", "1"},
    {"{n:_}", "", "42"},
    {"{neg:_}", "", "-42"},
    {"{big:_}", "", "18_446_744_073_709_551_615"},
    {"{t:_}", "", "1"},
    {"{n:x}", "", "2a"},
    {"{neg:x}", "", "-2a"},
    {"{big:x}", "", "ffffffffffffffff"},
    {"{t:x}", "", "1"},
    {"{n:X}", "", "2A"},
    {"{neg:X}", "", "-2A"},
    {"{big:X}", "", "FFFFFFFFFFFFFFFF"},
    {"{t:X}", "", "1"},
    {"{n:#x}", "", "0x2a"},
    {"{neg:#x}", "", "-0x2a"},
    {"{big:#x}", "", "0xffffffffffffffff"},
    {"{t:#x}", "", "0x1"},
    {"{n:#X}", "", "0X2A"},
    {"{neg:#X}", "", "-0X2A"},
    {"{big:#X}", "", "0XFFFFFFFFFFFFFFFF"},
    {"{t:#X}", "", "0X1"},
    {"{n:#o}", "", "0o52"},
    {"{neg:#o}", "", "-0o52"},
    {"{big:#o}", "", "0o1777777777777777777777"},
    {"{t:#o}", "", "0o1"},
    {"{n:o}", "", "52"},
    {"{neg:o}", "", "-52"},
    {"{big:o}", "", "1777777777777777777777"},
    {"{t:o}", "", "1"},
    {"{n:b}", "", "101010"},
    {"{neg:b}", "", "-101010"},
    {"{big:b}", "", "1111111111111111111111111111111111111111111111111111111111111111"},
    {"{t:b}", "", "1"},
    {"{n:#b}", "", "0b101010"},
    {"{neg:#b}", "", "-0b101010"},
    {"{big:#b}", "", "0b1111111111111111111111111111111111111111111111111111111111111111"},
    {"{t:#b}", "", "0b1"},
    {"{n:_b}", "", "10_1010"},
    {"{neg:_b}", "", "-10_1010"},
    {"{big:_b}", "",
     "1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111"},
    {"{t:_b}", "", "1"},
    {"{n:_x}", "", "2a"},
    {"{neg:_x}", "", "-2a"},
    {"{big:_x}", "", "ffff_ffff_ffff_ffff"},
    {"{t:_x}", "", "1"},
    {"{n:,x}", "ValueError", "Cannot specify ',' with 'x'."},
    {"{neg:,x}", "ValueError", "Cannot specify ',' with 'x'."},
    {"{big:,x}", "ValueError", "Cannot specify ',' with 'x'."},
    {"{t:,x}", "ValueError", "Cannot specify ',' with 'x'."},
    {"{n:08_x}", "", "000_002a"},
    {"{neg:08_x}", "", "-00_002a"},
    {"{big:08_x}", "", "ffff_ffff_ffff_ffff"},
    {"{t:08_x}", "", "000_0001"},
    {"{n:#010x}", "", "0x0000002a"},
    {"{neg:#010x}", "", "-0x000002a"},
    {"{big:#010x}", "", "0xffffffffffffffff"},
    {"{t:#010x}", "", "0x00000001"},
    {"{n:n}", "", "42"},
    {"{neg:n}", "", "-42"},
    {"{big:n}", "", "18446744073709551615"},
    {"{t:n}", "", "1"},
    {"{n:,d}", "", "42"},
    {"{neg:,d}", "", "-42"},
    {"{big:,d}", "", "18,446,744,073,709,551,615"},
    {"{t:,d}", "", "1"},
    {"{n:010,}", "", "00,000,042"},
    {"{neg:010,}", "", "-0,000,042"},
    {"{big:010,}", "", "18,446,744,073,709,551,615"},
    {"{t:010,}", "", "00,000,001"},
    {"{n:0=12,}", "", "0,000,000,042"},
    {"{neg:0=12,}", "", "-000,000,042"},
    {"{big:0=12,}", "", "18,446,744,073,709,551,615"},
    {"{t:0=12,}", "", "0,000,000,001"},
    {"{n:e}", "", "4.200000e+01"},
    {"{neg:e}", "", "-4.200000e+01"},
    {"{big:e}", "", "1.844674e+19"},
    {"{t:e}", "", "1.000000e+00"},
    {"{n:.2e}", "", "4.20e+01"},
    {"{neg:.2e}", "", "-4.20e+01"},
    {"{big:.2e}", "", "1.84e+19"},
    {"{t:.2e}", "", "1.00e+00"},
    {"{n:f}", "", "42.000000"},
    {"{neg:f}", "", "-42.000000"},
    {"{big:f}", "", "18446744073709551616.000000"},
    {"{t:f}", "", "1.000000"},
    {"{n:.1f}", "", "42.0"},
    {"{neg:.1f}", "", "-42.0"},
    {"{big:.1f}", "", "18446744073709551616.0"},
    {"{t:.1f}", "", "1.0"},
    {"{n:%}", "", "4200.000000%"},
    {"{neg:%}", "", "-4200.000000%"},
    {"{big:%}", "", "1844674407370955161600.000000%"},
    {"{t:%}", "", "100.000000%"},
    {"{n:.0%}", "", "4200%"},
    {"{neg:.0%}", "", "-4200%"},
    {"{big:.0%}", "", "1844674407370955161600%"},
    {"{t:.0%}", "", "100%"},
    {"{n:g}", "", "42"},
    {"{neg:g}", "", "-42"},
    {"{big:g}", "", "1.84467e+19"},
    {"{t:g}", "", "1"},
    {"{n:G}", "", "42"},
    {"{neg:G}", "", "-42"},
    {"{big:G}", "", "1.84467E+19"},
    {"{t:G}", "", "1"},
    {"{n:.3}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{neg:.3}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{big:.3}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{t:.3}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{n:s}", "ValueError", "Unknown format code 's' for object of type 'int'"},
    {"{neg:s}", "ValueError", "Unknown format code 's' for object of type 'int'"},
    {"{big:s}", "ValueError", "Unknown format code 's' for object of type 'int'"},
    {"{t:s}", "ValueError", "Unknown format code 's' for object of type 'bool'"},
    {"{n:z}", "ValueError", "Negative zero coercion (z) not allowed in integer format specifier"},
    {"{neg:z}", "ValueError", "Negative zero coercion (z) not allowed in integer format specifier"},
    {"{big:z}", "ValueError", "Negative zero coercion (z) not allowed in integer format specifier"},
    {"{t:z}", "ValueError", "Negative zero coercion (z) not allowed in integer format specifier"},
    {"{n:.2}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{neg:.2}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{big:.2}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{t:.2}", "ValueError", "Precision not allowed in integer format specifier"},
    {"{n:*>9}", "", "*******42"},
    {"{neg:*>9}", "", "******-42"},
    {"{big:*>9}", "", "18446744073709551615"},
    {"{t:*>9}", "", "********1"},
    {"{n:\xc3"
     "\xa9"
     "^9}",
     "",
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "42\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     ""},
    {"{neg:\xc3"
     "\xa9"
     "^9}",
     "",
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "-42\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     ""},
    {"{big:\xc3"
     "\xa9"
     "^9}",
     "", "18446744073709551615"},
    {"{t:\xc3"
     "\xa9"
     "^9}",
     "",
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "1\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     ""},
    {"{n:#}", "", "42"},
    {"{neg:#}", "", "-42"},
    {"{big:#}", "", "18446744073709551615"},
    {"{t:#}", "", "1"},
    {"{n:0}", "", "42"},
    {"{neg:0}", "", "-42"},
    {"{big:0}", "", "18446744073709551615"},
    {"{t:0}", "", "1"},
    {"{n:00}", "", "42"},
    {"{neg:00}", "", "-42"},
    {"{big:00}", "", "18446744073709551615"},
    {"{t:00}", "", "1"},
    {"{n:+05d}", "", "+0042"},
    {"{neg:+05d}", "", "-0042"},
    {"{big:+05d}", "", "+18446744073709551615"},
    {"{t:+05d}", "", "+0001"},
    {"{n: 05}", "", " 0042"},
    {"{neg: 05}", "", "-0042"},
    {"{big: 05}", "", " 18446744073709551615"},
    {"{t: 05}", "", " 0001"},
    {"{n:^}", "", "42"},
    {"{neg:^}", "", "-42"},
    {"{big:^}", "", "18446744073709551615"},
    {"{t:^}", "", "1"},
    {"{n:,_}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{neg:,_}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{big:,_}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{t:,_}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{n:_,}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{neg:_,}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{big:_,}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{t:_,}", "ValueError", "Cannot specify both ',' and '_'."},
    {"{n:3.}", "ValueError", "Format specifier missing precision"},
    {"{neg:3.}", "ValueError", "Format specifier missing precision"},
    {"{big:3.}", "ValueError", "Format specifier missing precision"},
    {"{t:3.}", "ValueError", "Format specifier missing precision"},
    {"{n:.}", "ValueError", "Format specifier missing precision"},
    {"{neg:.}", "ValueError", "Format specifier missing precision"},
    {"{big:.}", "ValueError", "Format specifier missing precision"},
    {"{t:.}", "ValueError", "Format specifier missing precision"},
    {"{n:xx}", "ValueError", "Invalid format specifier 'xx' for object of type 'int'"},
    {"{neg:xx}", "ValueError", "Invalid format specifier 'xx' for object of type 'int'"},
    {"{big:xx}", "ValueError", "Invalid format specifier 'xx' for object of type 'int'"},
    {"{t:xx}", "ValueError", "Invalid format specifier 'xx' for object of type 'bool'"},
    {"{n:10.2f,}", "ValueError", "Invalid format specifier '10.2f,' for object of type 'int'"},
    {"{neg:10.2f,}", "ValueError", "Invalid format specifier '10.2f,' for object of type 'int'"},
    {"{big:10.2f,}", "ValueError", "Invalid format specifier '10.2f,' for object of type 'int'"},
    {"{t:10.2f,}", "ValueError", "Invalid format specifier '10.2f,' for object of type 'bool'"},
    {"{n:=10}", "", "        42"},
    {"{neg:=10}", "", "-       42"},
    {"{big:=10}", "", "18446744073709551615"},
    {"{t:=10}", "", "         1"},
    {"{n:<010}", "", "4200000000"},
    {"{neg:<010}", "", "-420000000"},
    {"{big:<010}", "", "18446744073709551615"},
    {"{t:<010}", "", "1000000000"},
    {"{n:010}", "", "0000000042"},
    {"{neg:010}", "", "-000000042"},
    {"{big:010}", "", "18446744073709551615"},
    {"{t:010}", "", "0000000001"},
    {"{pi:}", "", "3.14159"},
    {"{x:}", "", "1234567.891"},
    {"{tiny:}", "", "1e-07"},
    {"{huge:}", "", "1e+22"},
    {"{zero:}", "", "0.0"},
    {"{negz:}", "", "-0.0"},
    {"{inf:}", "", "inf"},
    {"{nan:}", "", "nan"},
    {"{half:}", "", "0.125"},
    {"{ninf:}", "", "-inf"},
    {"{pi:f}", "", "3.141590"},
    {"{x:f}", "", "1234567.891000"},
    {"{tiny:f}", "", "0.000000"},
    {"{huge:f}", "", "10000000000000000000000.000000"},
    {"{zero:f}", "", "0.000000"},
    {"{negz:f}", "", "-0.000000"},
    {"{inf:f}", "", "inf"},
    {"{nan:f}", "", "nan"},
    {"{half:f}", "", "0.125000"},
    {"{ninf:f}", "", "-inf"},
    {"{pi:.2f}", "", "3.14"},
    {"{x:.2f}", "", "1234567.89"},
    {"{tiny:.2f}", "", "0.00"},
    {"{huge:.2f}", "", "10000000000000000000000.00"},
    {"{zero:.2f}", "", "0.00"},
    {"{negz:.2f}", "", "-0.00"},
    {"{inf:.2f}", "", "inf"},
    {"{nan:.2f}", "", "nan"},
    {"{half:.2f}", "", "0.12"},
    {"{ninf:.2f}", "", "-inf"},
    {"{pi:.0f}", "", "3"},
    {"{x:.0f}", "", "1234568"},
    {"{tiny:.0f}", "", "0"},
    {"{huge:.0f}", "", "10000000000000000000000"},
    {"{zero:.0f}", "", "0"},
    {"{negz:.0f}", "", "-0"},
    {"{inf:.0f}", "", "inf"},
    {"{nan:.0f}", "", "nan"},
    {"{half:.0f}", "", "0"},
    {"{ninf:.0f}", "", "-inf"},
    {"{pi:#.0f}", "", "3."},
    {"{x:#.0f}", "", "1234568."},
    {"{tiny:#.0f}", "", "0."},
    {"{huge:#.0f}", "", "10000000000000000000000."},
    {"{zero:#.0f}", "", "0."},
    {"{negz:#.0f}", "", "-0."},
    {"{inf:#.0f}", "", "inf"},
    {"{nan:#.0f}", "", "nan"},
    {"{half:#.0f}", "", "0."},
    {"{ninf:#.0f}", "", "-inf"},
    {"{pi:e}", "", "3.141590e+00"},
    {"{x:e}", "", "1.234568e+06"},
    {"{tiny:e}", "", "1.000000e-07"},
    {"{huge:e}", "", "1.000000e+22"},
    {"{zero:e}", "", "0.000000e+00"},
    {"{negz:e}", "", "-0.000000e+00"},
    {"{inf:e}", "", "inf"},
    {"{nan:e}", "", "nan"},
    {"{half:e}", "", "1.250000e-01"},
    {"{ninf:e}", "", "-inf"},
    {"{pi:.3e}", "", "3.142e+00"},
    {"{x:.3e}", "", "1.235e+06"},
    {"{tiny:.3e}", "", "1.000e-07"},
    {"{huge:.3e}", "", "1.000e+22"},
    {"{zero:.3e}", "", "0.000e+00"},
    {"{negz:.3e}", "", "-0.000e+00"},
    {"{inf:.3e}", "", "inf"},
    {"{nan:.3e}", "", "nan"},
    {"{half:.3e}", "", "1.250e-01"},
    {"{ninf:.3e}", "", "-inf"},
    {"{pi:E}", "", "3.141590E+00"},
    {"{x:E}", "", "1.234568E+06"},
    {"{tiny:E}", "", "1.000000E-07"},
    {"{huge:E}", "", "1.000000E+22"},
    {"{zero:E}", "", "0.000000E+00"},
    {"{negz:E}", "", "-0.000000E+00"},
    {"{inf:E}", "", "INF"},
    {"{nan:E}", "", "NAN"},
    {"{half:E}", "", "1.250000E-01"},
    {"{ninf:E}", "", "-INF"},
    {"{pi:.0e}", "", "3e+00"},
    {"{x:.0e}", "", "1e+06"},
    {"{tiny:.0e}", "", "1e-07"},
    {"{huge:.0e}", "", "1e+22"},
    {"{zero:.0e}", "", "0e+00"},
    {"{negz:.0e}", "", "-0e+00"},
    {"{inf:.0e}", "", "inf"},
    {"{nan:.0e}", "", "nan"},
    {"{half:.0e}", "", "1e-01"},
    {"{ninf:.0e}", "", "-inf"},
    {"{pi:#.0e}", "", "3.e+00"},
    {"{x:#.0e}", "", "1.e+06"},
    {"{tiny:#.0e}", "", "1.e-07"},
    {"{huge:#.0e}", "", "1.e+22"},
    {"{zero:#.0e}", "", "0.e+00"},
    {"{negz:#.0e}", "", "-0.e+00"},
    {"{inf:#.0e}", "", "inf"},
    {"{nan:#.0e}", "", "nan"},
    {"{half:#.0e}", "", "1.e-01"},
    {"{ninf:#.0e}", "", "-inf"},
    {"{pi:g}", "", "3.14159"},
    {"{x:g}", "", "1.23457e+06"},
    {"{tiny:g}", "", "1e-07"},
    {"{huge:g}", "", "1e+22"},
    {"{zero:g}", "", "0"},
    {"{negz:g}", "", "-0"},
    {"{inf:g}", "", "inf"},
    {"{nan:g}", "", "nan"},
    {"{half:g}", "", "0.125"},
    {"{ninf:g}", "", "-inf"},
    {"{pi:.3g}", "", "3.14"},
    {"{x:.3g}", "", "1.23e+06"},
    {"{tiny:.3g}", "", "1e-07"},
    {"{huge:.3g}", "", "1e+22"},
    {"{zero:.3g}", "", "0"},
    {"{negz:.3g}", "", "-0"},
    {"{inf:.3g}", "", "inf"},
    {"{nan:.3g}", "", "nan"},
    {"{half:.3g}", "", "0.125"},
    {"{ninf:.3g}", "", "-inf"},
    {"{pi:#g}", "", "3.14159"},
    {"{x:#g}", "", "1.23457e+06"},
    {"{tiny:#g}", "", "1.00000e-07"},
    {"{huge:#g}", "", "1.00000e+22"},
    {"{zero:#g}", "", "0.00000"},
    {"{negz:#g}", "", "-0.00000"},
    {"{inf:#g}", "", "inf"},
    {"{nan:#g}", "", "nan"},
    {"{half:#g}", "", "0.125000"},
    {"{ninf:#g}", "", "-inf"},
    {"{pi:G}", "", "3.14159"},
    {"{x:G}", "", "1.23457E+06"},
    {"{tiny:G}", "", "1E-07"},
    {"{huge:G}", "", "1E+22"},
    {"{zero:G}", "", "0"},
    {"{negz:G}", "", "-0"},
    {"{inf:G}", "", "INF"},
    {"{nan:G}", "", "NAN"},
    {"{half:G}", "", "0.125"},
    {"{ninf:G}", "", "-INF"},
    {"{pi:.10g}", "", "3.14159"},
    {"{x:.10g}", "", "1234567.891"},
    {"{tiny:.10g}", "", "1e-07"},
    {"{huge:.10g}", "", "1e+22"},
    {"{zero:.10g}", "", "0"},
    {"{negz:.10g}", "", "-0"},
    {"{inf:.10g}", "", "inf"},
    {"{nan:.10g}", "", "nan"},
    {"{half:.10g}", "", "0.125"},
    {"{ninf:.10g}", "", "-inf"},
    {"{pi:.1}", "", "3e+00"},
    {"{x:.1}", "", "1e+06"},
    {"{tiny:.1}", "", "1e-07"},
    {"{huge:.1}", "", "1e+22"},
    {"{zero:.1}", "", "0e+00"},
    {"{negz:.1}", "", "-0e+00"},
    {"{inf:.1}", "", "inf"},
    {"{nan:.1}", "", "nan"},
    {"{half:.1}", "", "0.1"},
    {"{ninf:.1}", "", "-inf"},
    {"{pi:.3}", "", "3.14"},
    {"{x:.3}", "", "1.23e+06"},
    {"{tiny:.3}", "", "1e-07"},
    {"{huge:.3}", "", "1e+22"},
    {"{zero:.3}", "", "0.0"},
    {"{negz:.3}", "", "-0.0"},
    {"{inf:.3}", "", "inf"},
    {"{nan:.3}", "", "nan"},
    {"{half:.3}", "", "0.125"},
    {"{ninf:.3}", "", "-inf"},
    {"{pi:.12}", "", "3.14159"},
    {"{x:.12}", "", "1234567.891"},
    {"{tiny:.12}", "", "1e-07"},
    {"{huge:.12}", "", "1e+22"},
    {"{zero:.12}", "", "0.0"},
    {"{negz:.12}", "", "-0.0"},
    {"{inf:.12}", "", "inf"},
    {"{nan:.12}", "", "nan"},
    {"{half:.12}", "", "0.125"},
    {"{ninf:.12}", "", "-inf"},
    {"{pi:n}", "", "3.14159"},
    {"{x:n}", "", "1.23457e+06"},
    {"{tiny:n}", "", "1e-07"},
    {"{huge:n}", "", "1e+22"},
    {"{zero:n}", "", "0"},
    {"{negz:n}", "", "-0"},
    {"{inf:n}", "", "inf"},
    {"{nan:n}", "", "nan"},
    {"{half:n}", "", "0.125"},
    {"{ninf:n}", "", "-inf"},
    {"{pi:%}", "", "314.159000%"},
    {"{x:%}", "", "123456789.100000%"},
    {"{tiny:%}", "", "0.000010%"},
    {"{huge:%}", "", "999999999999999983222784.000000%"},
    {"{zero:%}", "", "0.000000%"},
    {"{negz:%}", "", "-0.000000%"},
    {"{inf:%}", "", "inf%"},
    {"{nan:%}", "", "nan%"},
    {"{half:%}", "", "12.500000%"},
    {"{ninf:%}", "", "-inf%"},
    {"{pi:.1%}", "", "314.2%"},
    {"{x:.1%}", "", "123456789.1%"},
    {"{tiny:.1%}", "", "0.0%"},
    {"{huge:.1%}", "", "999999999999999983222784.0%"},
    {"{zero:.1%}", "", "0.0%"},
    {"{negz:.1%}", "", "-0.0%"},
    {"{inf:.1%}", "", "inf%"},
    {"{nan:.1%}", "", "nan%"},
    {"{half:.1%}", "", "12.5%"},
    {"{ninf:.1%}", "", "-inf%"},
    {"{pi:,}", "", "3.14159"},
    {"{x:,}", "", "1,234,567.891"},
    {"{tiny:,}", "", "1e-07"},
    {"{huge:,}", "", "1e+22"},
    {"{zero:,}", "", "0.0"},
    {"{negz:,}", "", "-0.0"},
    {"{inf:,}", "", "inf"},
    {"{nan:,}", "", "nan"},
    {"{half:,}", "", "0.125"},
    {"{ninf:,}", "", "-inf"},
    {"{pi:,.2f}", "", "3.14"},
    {"{x:,.2f}", "", "1,234,567.89"},
    {"{tiny:,.2f}", "", "0.00"},
    {"{huge:,.2f}", "", "10,000,000,000,000,000,000,000.00"},
    {"{zero:,.2f}", "", "0.00"},
    {"{negz:,.2f}", "", "-0.00"},
    {"{inf:,.2f}", "", "inf"},
    {"{nan:,.2f}", "", "nan"},
    {"{half:,.2f}", "", "0.12"},
    {"{ninf:,.2f}", "", "-inf"},
    {"{pi:_.3f}", "", "3.142"},
    {"{x:_.3f}", "", "1_234_567.891"},
    {"{tiny:_.3f}", "", "0.000"},
    {"{huge:_.3f}", "", "10_000_000_000_000_000_000_000.000"},
    {"{zero:_.3f}", "", "0.000"},
    {"{negz:_.3f}", "", "-0.000"},
    {"{inf:_.3f}", "", "inf"},
    {"{nan:_.3f}", "", "nan"},
    {"{half:_.3f}", "", "0.125"},
    {"{ninf:_.3f}", "", "-inf"},
    {"{pi:015,.2f}", "", "0,000,000,003.14"},
    {"{x:015,.2f}", "", "0,001,234,567.89"},
    {"{tiny:015,.2f}", "", "0,000,000,000.00"},
    {"{huge:015,.2f}", "", "10,000,000,000,000,000,000,000.00"},
    {"{zero:015,.2f}", "", "0,000,000,000.00"},
    {"{negz:015,.2f}", "", "-000,000,000.00"},
    {"{inf:015,.2f}", "", "000000000000inf"},
    {"{nan:015,.2f}", "", "000000000000nan"},
    {"{half:015,.2f}", "", "0,000,000,000.12"},
    {"{ninf:015,.2f}", "", "-00000000000inf"},
    {"{pi:+}", "", "+3.14159"},
    {"{x:+}", "", "+1234567.891"},
    {"{tiny:+}", "", "+1e-07"},
    {"{huge:+}", "", "+1e+22"},
    {"{zero:+}", "", "+0.0"},
    {"{negz:+}", "", "-0.0"},
    {"{inf:+}", "", "+inf"},
    {"{nan:+}", "", "+nan"},
    {"{half:+}", "", "+0.125"},
    {"{ninf:+}", "", "-inf"},
    {"{pi: }", "", " 3.14159"},
    {"{x: }", "", " 1234567.891"},
    {"{tiny: }", "", " 1e-07"},
    {"{huge: }", "", " 1e+22"},
    {"{zero: }", "", " 0.0"},
    {"{negz: }", "", "-0.0"},
    {"{inf: }", "", " inf"},
    {"{nan: }", "", " nan"},
    {"{half: }", "", " 0.125"},
    {"{ninf: }", "", "-inf"},
    {"{pi:=+12.3f}", "", "+      3.142"},
    {"{x:=+12.3f}", "", "+1234567.891"},
    {"{tiny:=+12.3f}", "", "+      0.000"},
    {"{huge:=+12.3f}", "", "+10000000000000000000000.000"},
    {"{zero:=+12.3f}", "", "+      0.000"},
    {"{negz:=+12.3f}", "", "-      0.000"},
    {"{inf:=+12.3f}", "", "+        inf"},
    {"{nan:=+12.3f}", "", "+        nan"},
    {"{half:=+12.3f}", "", "+      0.125"},
    {"{ninf:=+12.3f}", "", "-        inf"},
    {"{pi:^15.4e}", "", "  3.1416e+00   "},
    {"{x:^15.4e}", "", "  1.2346e+06   "},
    {"{tiny:^15.4e}", "", "  1.0000e-07   "},
    {"{huge:^15.4e}", "", "  1.0000e+22   "},
    {"{zero:^15.4e}", "", "  0.0000e+00   "},
    {"{negz:^15.4e}", "", "  -0.0000e+00  "},
    {"{inf:^15.4e}", "", "      inf      "},
    {"{nan:^15.4e}", "", "      nan      "},
    {"{half:^15.4e}", "", "  1.2500e-01   "},
    {"{ninf:^15.4e}", "", "     -inf      "},
    {"{pi:<12}", "", "3.14159     "},
    {"{x:<12}", "", "1234567.891 "},
    {"{tiny:<12}", "", "1e-07       "},
    {"{huge:<12}", "", "1e+22       "},
    {"{zero:<12}", "", "0.0         "},
    {"{negz:<12}", "", "-0.0        "},
    {"{inf:<12}", "", "inf         "},
    {"{nan:<12}", "", "nan         "},
    {"{half:<12}", "", "0.125       "},
    {"{ninf:<12}", "", "-inf        "},
    {"{pi:012}", "", "000003.14159"},
    {"{x:012}", "", "01234567.891"},
    {"{tiny:012}", "", "00000001e-07"},
    {"{huge:012}", "", "00000001e+22"},
    {"{zero:012}", "", "0000000000.0"},
    {"{negz:012}", "", "-000000000.0"},
    {"{inf:012}", "", "000000000inf"},
    {"{nan:012}", "", "000000000nan"},
    {"{half:012}", "", "00000000.125"},
    {"{ninf:012}", "", "-00000000inf"},
    {"{pi:z.1f}", "", "3.1"},
    {"{x:z.1f}", "", "1234567.9"},
    {"{tiny:z.1f}", "", "0.0"},
    {"{huge:z.1f}", "", "10000000000000000000000.0"},
    {"{zero:z.1f}", "", "0.0"},
    {"{negz:z.1f}", "", "0.0"},
    {"{inf:z.1f}", "", "inf"},
    {"{nan:z.1f}", "", "nan"},
    {"{half:z.1f}", "", "0.1"},
    {"{ninf:z.1f}", "", "-inf"},
    {"{pi:z}", "", "3.14159"},
    {"{x:z}", "", "1234567.891"},
    {"{tiny:z}", "", "1e-07"},
    {"{huge:z}", "", "1e+22"},
    {"{zero:z}", "", "0.0"},
    {"{negz:z}", "", "0.0"},
    {"{inf:z}", "", "inf"},
    {"{nan:z}", "", "nan"},
    {"{half:z}", "", "0.125"},
    {"{ninf:z}", "", "-inf"},
    {"{pi:z.3g}", "", "3.14"},
    {"{x:z.3g}", "", "1.23e+06"},
    {"{tiny:z.3g}", "", "1e-07"},
    {"{huge:z.3g}", "", "1e+22"},
    {"{zero:z.3g}", "", "0"},
    {"{negz:z.3g}", "", "0"},
    {"{inf:z.3g}", "", "inf"},
    {"{nan:z.3g}", "", "nan"},
    {"{half:z.3g}", "", "0.125"},
    {"{ninf:z.3g}", "", "-inf"},
    {"{inf:.4096e}", "", "inf"},
    {"{nan:.4096e}", "", "nan"},
    {"{ninf:.4096e}", "", "-inf"},
    {"{pi:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{x:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{tiny:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{huge:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{zero:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{negz:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{inf:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{nan:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{half:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{ninf:d}", "ValueError", "Unknown format code 'd' for object of type 'float'"},
    {"{pi:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{x:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{tiny:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{huge:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{zero:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{negz:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{inf:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{nan:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{half:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{ninf:x}", "ValueError", "Unknown format code 'x' for object of type 'float'"},
    {"{pi:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{x:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{tiny:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{huge:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{zero:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{negz:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{inf:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{nan:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{half:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{ninf:s}", "ValueError", "Unknown format code 's' for object of type 'float'"},
    {"{pi:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{x:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{tiny:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{huge:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{zero:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{negz:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{inf:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{nan:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{half:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{ninf:c}", "ValueError", "Unknown format code 'c' for object of type 'float'"},
    {"{pi:+.2%}", "", "+314.16%"},
    {"{x:+.2%}", "", "+123456789.10%"},
    {"{tiny:+.2%}", "", "+0.00%"},
    {"{huge:+.2%}", "", "+999999999999999983222784.00%"},
    {"{zero:+.2%}", "", "+0.00%"},
    {"{negz:+.2%}", "", "-0.00%"},
    {"{inf:+.2%}", "", "+inf%"},
    {"{nan:+.2%}", "", "+nan%"},
    {"{half:+.2%}", "", "+12.50%"},
    {"{ninf:+.2%}", "", "-inf%"},
    {"{pi:,g}", "", "3.14159"},
    {"{x:,g}", "", "1.23457e+06"},
    {"{tiny:,g}", "", "1e-07"},
    {"{huge:,g}", "", "1e+22"},
    {"{zero:,g}", "", "0"},
    {"{negz:,g}", "", "-0"},
    {"{inf:,g}", "", "inf"},
    {"{nan:,g}", "", "nan"},
    {"{half:,g}", "", "0.125"},
    {"{ninf:,g}", "", "-inf"},
    {"{pi:_e}", "", "3.141590e+00"},
    {"{x:_e}", "", "1.234568e+06"},
    {"{tiny:_e}", "", "1.000000e-07"},
    {"{huge:_e}", "", "1.000000e+22"},
    {"{zero:_e}", "", "0.000000e+00"},
    {"{negz:_e}", "", "-0.000000e+00"},
    {"{inf:_e}", "", "inf"},
    {"{nan:_e}", "", "nan"},
    {"{half:_e}", "", "1.250000e-01"},
    {"{ninf:_e}", "", "-inf"},
    {"{pi:.0}", "", "3e+00"},
    {"{x:.0}", "", "1e+06"},
    {"{tiny:.0}", "", "1e-07"},
    {"{huge:.0}", "", "1e+22"},
    {"{zero:.0}", "", "0e+00"},
    {"{negz:.0}", "", "-0e+00"},
    {"{inf:.0}", "", "inf"},
    {"{nan:.0}", "", "nan"},
    {"{half:.0}", "", "0.1"},
    {"{ninf:.0}", "", "-inf"},
    {"{pi:#}", "", "3.14159"},
    {"{x:#}", "", "1234567.891"},
    {"{tiny:#}", "", "1.e-07"},
    {"{huge:#}", "", "1.e+22"},
    {"{zero:#}", "", "0.0"},
    {"{negz:#}", "", "-0.0"},
    {"{inf:#}", "", "inf"},
    {"{nan:#}", "", "nan"},
    {"{half:#}", "", "0.125"},
    {"{ninf:#}", "", "-inf"},
    {"{pi:#.3}", "", "3.14"},
    {"{x:#.3}", "", "1.23e+06"},
    {"{tiny:#.3}", "", "1.00e-07"},
    {"{huge:#.3}", "", "1.00e+22"},
    {"{zero:#.3}", "", "0.00"},
    {"{negz:#.3}", "", "-0.00"},
    {"{inf:#.3}", "", "inf"},
    {"{nan:#.3}", "", "nan"},
    {"{half:#.3}", "", "0.125"},
    {"{ninf:#.3}", "", "-inf"},
    {"{pi:0=10}", "", "0003.14159"},
    {"{x:0=10}", "", "1234567.891"},
    {"{tiny:0=10}", "", "000001e-07"},
    {"{huge:0=10}", "", "000001e+22"},
    {"{zero:0=10}", "", "00000000.0"},
    {"{negz:0=10}", "", "-0000000.0"},
    {"{inf:0=10}", "", "0000000inf"},
    {"{nan:0=10}", "", "0000000nan"},
    {"{half:0=10}", "", "000000.125"},
    {"{ninf:0=10}", "", "-000000inf"},
    {"{city:}", "", "Oslo"},
    {"{uni:}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:s}", "", "Oslo"},
    {"{uni:s}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:s}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:10}", "", "Oslo      "},
    {"{uni:10}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:10}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b       "},
    {"{city:<10}", "", "Oslo      "},
    {"{uni:<10}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:<10}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b       "},
    {"{city:>10}", "", "      Oslo"},
    {"{uni:>10}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:>10}", "",
     "       a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:^10}", "", "   Oslo   "},
    {"{uni:^10}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:^10}", "",
     "   a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b    "},
    {"{city:*^11}", "", "***Oslo****"},
    {"{uni:*^11}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:*^11}", "",
     "****a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b****"},
    {"{city:.2}", "", "Os"},
    {"{uni:.2}", "",
     "h\xc3"
     "\xa9"
     ""},
    {"{emoji:.2}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     ""},
    {"{city:10.2}", "", "Os        "},
    {"{uni:10.2}", "",
     "h\xc3"
     "\xa9"
     "        "},
    {"{emoji:10.2}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "        "},
    {"{city:=10}", "ValueError", "'=' alignment not allowed in string format specifier"},
    {"{uni:=10}", "ValueError", "'=' alignment not allowed in string format specifier"},
    {"{emoji:=10}", "ValueError", "'=' alignment not allowed in string format specifier"},
    {"{city:+}", "ValueError", "Sign not allowed in string format specifier"},
    {"{uni:+}", "ValueError", "Sign not allowed in string format specifier"},
    {"{emoji:+}", "ValueError", "Sign not allowed in string format specifier"},
    {"{city: }", "ValueError", "Space not allowed in string format specifier"},
    {"{uni: }", "ValueError", "Space not allowed in string format specifier"},
    {"{emoji: }", "ValueError", "Space not allowed in string format specifier"},
    {"{city:#}", "ValueError", "Alternate form (#) not allowed in string format specifier"},
    {"{uni:#}", "ValueError", "Alternate form (#) not allowed in string format specifier"},
    {"{emoji:#}", "ValueError", "Alternate form (#) not allowed in string format specifier"},
    {"{city:z}", "ValueError", "Negative zero coercion (z) not allowed in string format specifier"},
    {"{uni:z}", "ValueError", "Negative zero coercion (z) not allowed in string format specifier"},
    {"{emoji:z}", "ValueError",
     "Negative zero coercion (z) not allowed in string format specifier"},
    {"{city:05}", "", "Oslo0"},
    {"{uni:05}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:05}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b00"},
    {"{city:d}", "ValueError", "Unknown format code 'd' for object of type 'str'"},
    {"{uni:d}", "ValueError", "Unknown format code 'd' for object of type 'str'"},
    {"{emoji:d}", "ValueError", "Unknown format code 'd' for object of type 'str'"},
    {"{city:,}", "ValueError", "Cannot specify ',' with 's'."},
    {"{uni:,}", "ValueError", "Cannot specify ',' with 's'."},
    {"{emoji:,}", "ValueError", "Cannot specify ',' with 's'."},
    {"{city:_}", "ValueError", "Cannot specify '_' with 's'."},
    {"{uni:_}", "ValueError", "Cannot specify '_' with 's'."},
    {"{emoji:_}", "ValueError", "Cannot specify '_' with 's'."},
    {"{city:x}", "ValueError", "Unknown format code 'x' for object of type 'str'"},
    {"{uni:x}", "ValueError", "Unknown format code 'x' for object of type 'str'"},
    {"{emoji:x}", "ValueError", "Unknown format code 'x' for object of type 'str'"},
    {"{city:.0}", "", ""},
    {"{uni:.0}", "", ""},
    {"{emoji:.0}", "", ""},
    {"{city:.100}", "", "Oslo"},
    {"{uni:.100}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:.100}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:\xc3"
     "\xa9"
     ">8}",
     "",
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "Oslo"},
    {"{uni:\xc3"
     "\xa9"
     ">8}",
     "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:\xc3"
     "\xa9"
     ">8}",
     "",
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "\xc3"
     "\xa9"
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:0>6}", "", "00Oslo"},
    {"{uni:0>6}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:0>6}", "",
     "000a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{city:<}", "", "Oslo"},
    {"{uni:<}", "",
     "h\xc3"
     "\xa9"
     "llo w\xc3"
     "\xb6"
     "rld"},
    {"{emoji:<}", "",
     "a\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "b"},
    {"{none}", "", "None"},
    {"{none:>5}", "TypeError", "unsupported format string passed to NoneType.__format__"},
    {"{items}", "", "['a', 1, 2.5]"},
    {"{items:>5}", "TypeError", "unsupported format string passed to list.__format__"},
    {"{user}", "", "{'name': 'Bo', 'id': 'x1', 'tags': ['p', 'q'], 'a b': 1}"},
    {"{user:>5}", "TypeError", "unsupported format string passed to dict.__format__"},
};

TEST(FormatNamed, FillsTemplatesAsTheHostDoes) {
  const Value scope = golden_scope();
  for (const Golden& golden : kGolden) {
    SCOPED_TRACE(golden.tmpl);
    try {
      const std::string filled = format_named(golden.tmpl, scope);
      EXPECT_STREQ(golden.error, "") << "filled as " << filled;
      EXPECT_EQ(filled, golden.text);
    } catch (const Exception& error) {
      EXPECT_EQ(error.class_name(), golden.error);
      EXPECT_EQ(std::string(error.what()), golden.text);
    }
  }
}

// Where the filler differs from the host on purpose: values have no attributes, and a float's
// precision is capped, so that no template asks for megabytes of zeros.
TEST(FormatNamed, AttributesAreRefusedAndFloatPrecisionIsCapped) {
  const Value scope{{"pi", 3.14159}, {"s", "abc"}};
  EXPECT_THROW(format_named("{s.upper}", scope), AttributeError);
  EXPECT_EQ(format_named("{pi:.4096f}", scope).size(), 4098u);
  EXPECT_THROW(format_named("{pi:.9999999999e}", scope), ValueError);
  EXPECT_THROW(format_named("{pi:.5000%}", scope), ValueError);
  // Text precision only cuts, so it has no cap.
  EXPECT_EQ(format_named("{s:.99999}", scope), "abc");
  EXPECT_THROW(format_named("{s}", Value::array()), TypeError);
}

// A width asks for that many characters; from a template that is data it could ask for more
// than the machine holds, so padding past the cap on the filled text is refused up front.
TEST(FormatNamed, PaddingPastTheResultCapIsRefusedBeforeItIsBuilt) {
  const Value scope{{"n", 7}, {"s", "abc"}, {"x", 2.5}, {"w", 9}};
  const std::string refused =
      "Format result too large: the field would make the formatted text longer than 67108864 "
      "bytes (FormatOptions.max_result_bytes)";
  for (const char* tmpl :
       {"{n:>1000000000000}", "{s:1000000000000}", "{s:\u20ac^999999999}", "{x:<1000000000000}",
        "{n:01000000000000}", "{n:0=1000000000000,}", "{s:{w}00000000{w}}"}) {
    SCOPED_TRACE(tmpl);
    try {
      format_named(tmpl, scope);
      ADD_FAILURE() << "filled";
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), refused);
    }
  }
  // The cap counts bytes of the whole text, the text before the field included.
  const FormatOptions cap{.max_result_bytes = 12};
  EXPECT_EQ(format_named("ab{s:>10}", scope, cap), "ab       abc");
  EXPECT_THROW(format_named("abc{s:>10}", scope, cap), ValueError);
  EXPECT_EQ(format_named("{s:\u20ac<4}", scope, cap), "abc\u20ac");
  EXPECT_THROW(format_named("{s:\u20ac<5}x", scope, {.max_result_bytes = 8}), ValueError);
  EXPECT_EQ(format_named("{n:011,}", scope, cap), "000,000,007");
  EXPECT_THROW(format_named("{n:013,}", scope, cap), ValueError);
  EXPECT_THROW(format_named("{x:.4000f}", scope, {.max_result_bytes = 100}), ValueError);
}

}  // namespace
}  // namespace korvel::host
