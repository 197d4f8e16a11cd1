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
  // Markup the parser reads as text before the tag, or a script or style element it ends at
  // "/>", leaves the cap in place.
  for (const std::string prefix :
       {"<!", "</", "<?", "<![CDATA[", "<style/>", "<script/>", "<STYLE />"}) {
    SCOPED_TRACE(prefix);
    const internal::HtmlTree capped = internal::parse_html(
        prefix + "<span" + attributes(20'000) + ">x</span>", {.max_attributes = 10});
    xmlNode* span = internal::first_element(
        capped.root(), [](xmlNode* n) { return internal::is_named(n, "span"); });
    ASSERT_NE(span, nullptr);
    EXPECT_TRUE(internal::attribute(span, "a9"));
    EXPECT_FALSE(internal::attribute(span, "a10"));
  }
}

TEST(AttributeCap, CutsOnlyTheAttributesPastTheCapOfStartTags) {
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::string> capped;
  };
  const std::vector<Case> cases = {
      {"within the cap nothing is copied", "<p a b>x</p><i c>y</i>", std::nullopt},
      {"bare attributes", "<p a b c>x</p>", "<p a b>x</p>"},
      {"quoted values hold blanks and '>'", "<p a='1 2' b=\"x>y\" c=3 d>x</p>",
       "<p a='1 2' b=\"x>y\">x</p>"},
      {"blanks around '='", "<p a = 1 b = 2 c = 3>x", "<p a = 1 b = 2>x"},
      {"self-closing", "<br a b c/>", "<br a b/>"},
      {"unfinished tag", "<p a b c d", "<p a b"},
      {"comments are no tags", "<!-- <p a b c> --><p>x</p>", std::nullopt},
      {"nor script or style content",
       "<script>if (a<b c d e) {}</script><STYLE>a<b c d e</Style><i a b c>",
       "<script>if (a<b c d e) {}</script><STYLE>a<b c d e</Style><i a b>"},
      {"end tags and declarations", "<!DOCTYPE html a b c></p a b c><?x a b c?>", std::nullopt},
      // What the parser reads as text does not hide the start tag after it.
      {"a '<!' that opens no comment or declaration", "<!<p a b c>x", "<!<p a b>x"},
      {"a CDATA opening, text in HTML", "<![CDATA[<p a b c>]]>", "<![CDATA[<p a b>]]>"},
      {"a '</' without a name", "</<p a b c></ <i a b c>", "</<p a b></ <i a b>"},
      {"a '<?' without a target", "<?<p a b c>", "<?<p a b>"},
      {"a script or style closed by \"/>\" holds no content",
       "<script/><p a b c><STYLE a /><i a b c>", "<script/><p a b><STYLE a /><i a b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::cap_attributes(c.html, 2), c.capped);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
