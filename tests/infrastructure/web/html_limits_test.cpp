#include "korvel/infrastructure/web/html_limits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/internal/attribute_cap.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::infrastructure::web {
namespace {

std::string nested(int levels) {
  std::string html = "<html><body><p>before</p>";
  for (int i = 0; i < levels; ++i) html += "<div>";
  html += "deep";
  for (int i = 0; i < levels; ++i) html += "</div>";
  return html + "<p>after</p></body></html>";
}

std::vector<Value> truncation_warnings(const logging::LogCapture& capture) {
  std::vector<Value> found;
  for (const auto& event : capture.events()) {
    if (event.event == "html_truncated") found.push_back(event.fields);
  }
  return found;
}

TEST(HtmlLimits, DeepNestingKeepsItsTextUpToTheDepthLimitAndWarnsPastIt) {
  struct Case {
    int levels;
    HtmlLimits limits;
    std::string text;
    bool warned;
  };
  const std::vector<Case> cases = {
      {255, {}, "before\ndeep\nafter", false},
      {256, {}, "before\ndeep\nafter", false},
      {3000, {}, "before\ndeep\nafter", false},
      {256, {.max_depth = 100}, "before", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    SCOPED_TRACE(c.limits.max_depth);
    const std::string html = nested(c.levels);
    logging::LogCapture capture;
    EXPECT_EQ(extract_smart(html, "https://example.com/deep", c.limits)["text"], c.text);
    // The fetcher's road: the whole tree, not the main container.
    const internal::HtmlTree tree = internal::parse_html(html, c.limits);
    EXPECT_EQ(internal::subtree_text(tree.root(), {}), c.text);
    EXPECT_EQ(tree.truncated(), c.warned);
    const std::vector<Value> expected =
        c.warned ? std::vector<Value>{Value{
                       {"url", "https://example.com/deep"},
                       {"max_depth", static_cast<std::int64_t>(c.limits.max_depth)}}}
                 : std::vector<Value>{};
    EXPECT_EQ(truncation_warnings(capture), expected);
  }
}

std::string attributes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i);
  return out;
}

int attribute_count(const xmlNode* element) {
  int count = 0;
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) ++count;
  return count;
}

TEST(HtmlLimits, AttributesPastTheLimitAreIgnored) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const int cap = static_cast<int>(HtmlLimits{}.max_attributes);
  const std::vector<Case> cases = {
      {"the class as the last attribute kept picks the container",
       "<body><div" + attributes(cap - 1) + " class='main'>in</div><p>out</p></body>", "in"},
      {"one attribute more and it is not read",
       "<body><div" + attributes(cap) + " class='main'>in</div><p>out</p></body>", "in\nout"},
      {"tens of thousands on one tag", "<p" + attributes(40000) + ">x</p>", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_smart(c.html, "u")["text"], c.text);
  }
  const internal::HtmlTree tree =
      internal::parse_html("<p" + attributes(20) + ">x</p>", {.max_attributes = 10});
  xmlNode* p = internal::first_element(tree.root(), [](xmlNode* n) { return n != nullptr; });
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(internal::attribute(p, "a9"));
  EXPECT_FALSE(internal::attribute(p, "a10"));
  // Whatever the markup around the tag, and however the parser reads it, the element that gets
  // its attributes keeps the first ten.
  struct Around {
    std::string prefix;
    std::string suffix;
  };
  const std::vector<Around> arounds = {
      // Markup the parser reads as text.
      {"<!", ""},
      {"</", ""},
      {"<?", ""},
      {"<![CDATA[", ""},
      // A script or style element that "/>" ends.
      {"<style/>", ""},
      {"<script/>", ""},
      {"<STYLE />", ""},
      // A comment the parser ends at "--!>".
      {"<!-- --!>", "-->"},
      // A script or style element whose name ends at a character no name holds: its text,
      // "<!--" included, ends at its end tag.
      {"<script/ ><!--</script>", ""},
      {"<script,><!--</script>", ""},
      {"<script\"x\"><!--</script>", ""},
      {"<script\f><!--</script>", ""},
      {"<style/ ><!--</style>", ""},
      // A name the parser drops, then a quote: the quote opens no value.
      {"<b =\"", "\">"},
      {"<b a\"=\"", "\">"},
  };
  for (const Around& around : arounds) {
    SCOPED_TRACE(around.prefix);
    const internal::HtmlTree capped = internal::parse_html(
        around.prefix + "<span" + attributes(20'000) + ">x</span>" + around.suffix,
        {.max_attributes = 10});
    xmlNode* holder = internal::first_element(
        capped.root(), [](xmlNode* n) { return internal::attribute(n, "a0").has_value(); });
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(attribute_count(holder), 10);
    EXPECT_FALSE(internal::attribute(holder, "a10"));
  }
}

TEST(AttributeCap, MakesOnlyTheAttributesPastTheCapUnreadable) {
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::string> capped;
  };
  const std::string name = std::string(100, 'a') + std::string(100, 'b');
  const std::vector<Case> cases = {
      {"within the cap nothing is copied", "<p a b>x</p><i c>y</i>", std::nullopt},
      {"bare attributes", "<p a b c>x</p>", "<p a b #c>x</p>"},
      {"quoted values hold blanks and '>'", "<p a='1 2' b=\"x>y\" c=3 d>x</p>",
       "<p a='1 2' b=\"x>y\" #c=3 #d>x</p>"},
      {"blanks around '='", "<p a = 1 b = 2 c = 3>x", "<p a = 1 b = 2 #c = 3>x"},
      {"self-closing", "<br a b c/>", "<br a b #c/>"},
      {"unfinished tag", "<p a b c d", "<p a b #c #d"},
      {"end tags and declarations", "<!DOCTYPE html a b c></p a b c><?x a b c?>", std::nullopt},
      {"a tag inside a quoted value, which other markup may end", "<p a=\"<i b c d>\">",
       "<p a=\"<i b c #d>\">"},
      {"a quote after a name the parser drops opens no value", "<p =\"<i a b c>\">",
       "<p =\"<i a b #c>\">"},
      {"names past 100 characters are read as several", "<p " + name + "c>", "<p " + name + "#c>"},
      // A tag may begin at any '<' before a letter: text that the parser may read as a comment
      // or as script or style content is capped too, and keeps its end.
      {"a comment", "<!-- <p a b c> --><p>x</p>", "<!-- <p a b #c> --><p>x</p>"},
      {"a comment that \"--!>\" ends", "<!-- --!><p a b c>-->", "<!-- --!><p a b #c>-->"},
      {"script and style content",
       "<script>if (a<b c d e) {}</script><STYLE>a<b c d e</Style><i a b c>",
       "<script>if (a<b c d #e) {}</script><STYLE>a<b c d #e</Style><i a b #c>"},
      {"a script whose name ends at '/'", "<script/ ><!--</script><p a b c>",
       "<script/ ><!--</script><p a b #c>"},
      {"a '<!' that opens no comment or declaration", "<!<p a b c>x", "<!<p a b #c>x"},
      {"a CDATA opening, text in HTML", "<![CDATA[<p a b c>]]>", "<![CDATA[<p a b #c>]]>"},
      {"a '</' without a name", "</<p a b c></ <i a b c>", "</<p a b #c></ <i a b #c>"},
      {"a '<?' without a target", "<?<p a b c>", "<?<p a b #c>"},
      {"a script or style closed by \"/>\"", "<script/><p a b c><STYLE a /><i a b c>",
       "<script/><p a b #c><STYLE a /><i a b #c>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::cap_attributes(c.html, 2), c.capped);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
