#include "korvel/config/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::config {
namespace {

TEST(Yaml, PlainScalarsFollowYaml11Rules) {
  struct Case {
    std::string text;
    Value value;
  };
  const Case cases[] = {
      {"yes", true},
      {"No", false},
      {"ON", true},
      {"off", false},
      {"True", true},
      {"FALSE", false},
      {"y", "y"},
      {"yES", "yES"},
      {"0x1_0", 16},
      {"010", 8},
      {"0b101", 5},
      {"-1_000", -1000},
      {"1:30", 90},
      {"1:5", 65},
      {"0", 0},
      {"+7", 7},
      {"1.5", 1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"1.0e+3", 1000.0},
      {"1e5", "1e5"},
      {"1.0e3", "1.0e3"},
      {"-.inf", -INFINITY},
      {"1:30.5", 90.5},
      {"1:0:5.5", 3605.5},
      {"~", nullptr},
      {"null", nullptr},
      {"2024-01-01", "2024-01-01"},
      {"1.0.0", "1.0.0"},
      {"9223372036854775807", 9223372036854775807},
      {"18446744073709551615", 18446744073709551615u},
      {"'yes'", "yes"},
      {"\"010\"", "010"},
      {"!!str 123", "123"},
      {"!!int '7'", 7},
      {"!!float 1", 1.0},
      {"!!bool 'On'", true},
      {"!!null ''", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value document = yaml_loads("key: " + c.text + "\n");
    EXPECT_EQ(document["key"], c.value);
    EXPECT_EQ(document["key"].type(), c.value.type());
  }
  EXPECT_TRUE(std::isnan(yaml_loads("x: .NaN")["x"].get<double>()));
}

TEST(Yaml, DocumentsAnchorsAndMergeKeys) {
  EXPECT_EQ(yaml_loads(""), nullptr);
  EXPECT_EQ(yaml_loads("# only a comment\n"), nullptr);
  EXPECT_EQ(yaml_loads("- a\n- {b: [1, 2]}\n"), (Value{"a", {{"b", {1, 2}}}}));
  const Value merged = yaml_loads(R"(
base: &base {timeout: 30, retries: 3, model: small}
extra: &extra {model: large, stream: yes}
one:
  <<: *base
  retries: 5
many:
  name: m
  <<: [*extra, *base]
list: [*base, *base]
)");
  EXPECT_EQ(merged["one"], (Value{{"timeout", 30}, {"retries", 5}, {"model", "small"}}));
  // Earlier maps of a merge list win; the map's own keys win over all of them.
  EXPECT_EQ(
      merged["many"],
      (Value{
          {"timeout", 30}, {"retries", 3}, {"model", "large"}, {"stream", true}, {"name", "m"}}));
  EXPECT_EQ(merged["list"][1]["model"], "small");
}

TEST(Yaml, RefusesWhatItCannotReadSafely) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", level,
                          static_cast<char>(level - 1));
  }
  std::string many_aliases = "*a";
  for (int i = 0; i < 80; ++i) many_aliases += ", *a";
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"syntax", "a: [1, 2\n", "line"},
      {"two documents", "a: 1\n---\nb: 2\n", "single document"},
      {"application tag", "a: !!python/object:os.system x\n", "could not determine a constructor"},
      {"local tag on a map", "a: !thing {b: 1}\n", "could not determine a constructor"},
      {"key that is not text", "1: a\n", "a map key must be text, got 1"},
      {"integer beyond 64 bits", "a: 18446744073709551616\n", "does not fit in 64 bits (line 1"},
      {"tag that does not fit", "a: !!int abc\n", "not a valid integer (line 1"},
      {"merge of a scalar", "a:\n  <<: 1\n", "merge key"},
      {"invalid UTF-8", "a: \xff\n", "can't decode byte 0xff"},
      {"too deep", deep, "nesting deeper than 32 levels"},
      {"alias bomb", laughs, "aliases expand to more than 100000 nodes"},
      {"alias deeper than the cap",
       "a: &a " + deep.substr(0, 20) + "1" + deep.substr(40, 20) +
           "\nb: [[[[[[[[[[[[[*a]]]]]]]]]]]]]\n",
       "nesting deeper than 32 levels"},
      {"aliases beyond the byte cap",
       "a: &a " + std::string(20000, 'x') + "\nb: [" + many_aliases + "]\n",
       "more than 1000000 bytes of text"},
      {"NUL bytes first", std::string("\0\0\0a: b\n", 8), "NUL character is not allowed (line 1"},
      {"NUL byte second", std::string("a\0: b\n", 6),
       "NUL character is not allowed (line 1, column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      yaml_loads(c.text, {.max_depth = 32, .max_alias_nodes = 100000, .max_bytes = 1000000});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Yaml, DefaultLimitsReadOrdinaryDocumentsAndStopHostileNesting) {
  const Value document = yaml_loads("d: &d {a: 1}\nx: [*d, *d, *d]\n");
  EXPECT_EQ(document["x"].size(), 3u);
  for (const std::size_t depth : {600, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_THROW(yaml_loads(std::string(depth, '[') + std::string(depth, ']')), ValueError);
  }
}

TEST(Yaml, AliasesCannotBuildADocumentBeyondTheDefaultCaps) {
  // Each entry nests the previous one 400 brackets deeper: 40 KB of text, 20,000 levels built.
  std::string deep = "section:\n  e0: &e0 1\n";
  for (int i = 1; i < 50; ++i) {
    deep += fmt::format("  e{0}: &e{0} {1}*e{2}{3}\n", i, std::string(400, '['), i - 1,
                        std::string(400, ']'));
  }
  // 16 KiB of text repeated 80,000 times: 340 KB of text, 1.25 GiB built.
  std::string wide = "a: &a " + std::string(16 * 1024, 'x') + "\nb: [*a";
  for (int i = 1; i < 80'000; ++i) wide += ", *a";
  wide += "]\n";
  const std::pair<std::string, std::string> cases[] = {
      {deep, "nesting deeper than 512 levels"},
      {wide, "more than 67108864 bytes of text"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      yaml_loads(text);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(Yaml, TextComesBackAsUtf8) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("\N")", "\u0085"},
      {R"("\_")", "\u00a0"},
      {R"("é\N\_x\L\P\x85")", "é\u0085\u00a0x\u2028\u2029\u0085"},
      {R"(!!str "\_1")", "\u00a01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(yaml_loads("key: " + c.text + "\n")["key"], c.value);
    EXPECT_EQ(yaml_loads(c.text + ": 1\n"), (Value{{c.value, 1}}));
  }
}

}  // namespace
}  // namespace korvel::config
