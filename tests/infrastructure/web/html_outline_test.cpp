#include "korvel/infrastructure/web/internal/html_outline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <libxml/xmlmemory.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/internal/html.hpp"
#include "support/allocation_budget.hpp"
#include "support/child_process.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Memory running out while the parser hands out its events fails the outline with bad_alloc,
// wherever it runs out: nothing crosses the parser's frames, which free all they hold.
TEST(HtmlOutline, MemoryRunningOutWhileParsingFailsTheOutline) {
  const std::string html =
      "<body>" + repeated("<p class='c' title='t'><a href='/x'>x</a><!--c--></p>", 100) + "</body>";
  const auto outline = [&html] { HtmlOutline built(html, {"href", "title"}); };
  const long needed = test_support::allocations_made_by(outline);
  ASSERT_GT(needed, 0);
  for (long budget = 0; budget < needed; ++budget) {
    SCOPED_TRACE("the allocation that fails: " + std::to_string(budget + 1));
    test_support::allocation_budget = {.on = true, .budget = budget};
    bool failed = false;
    try {
      outline();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    test_support::allocation_budget.on = false;
    EXPECT_TRUE(failed);
  }
}

// libxml2's own allocator, refusing the allocation that finds `budget` at 0 (and only that one),
// for as long as it is installed.
struct Libxml2Budget {
  static inline long budget = -1;
  static inline long made = 0;
  static bool refuses() {
    ++made;
    return budget-- == 0;
  }
  static void* allocate(std::size_t size) { return refuses() ? nullptr : std::malloc(size); }
  static void* reallocate(void* memory, std::size_t size) {
    return refuses() ? nullptr : std::realloc(memory, size);
  }
  static char* duplicate(const char* text) { return refuses() ? nullptr : ::strdup(text); }

  explicit Libxml2Budget(long refused) {
    budget = refused;
    made = 0;
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    xmlMemSetup(std::free, allocate, reallocate, duplicate);
  }
  ~Libxml2Budget() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }

 private:
  xmlFreeFunc free_{};
  xmlMallocFunc malloc_{};
  xmlReallocFunc realloc_{};
  xmlStrdupFunc strdup_{};
};

// What `run` wrote to this process's standard error.
template <class Run>
std::string standard_error_of(Run run) {
  std::fflush(stderr);
  FILE* kept = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(kept), 2);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string written(static_cast<std::size_t>(std::ftell(kept)), '\0');
  std::rewind(kept);
  written.resize(std::fread(written.data(), 1, written.size(), kept));
  std::fclose(kept);
  return written;
}

// The names of the elements the pages below hold.
const std::initializer_list<std::string_view> kElementNames = {
    "html",  "head",   "meta", "title",  "script",  "body",  "p",      "a",
    "nav",   "ul",     "li",   "main",   "article", "h1",    "header", "section",
    "table", "thead",  "tr",   "th",     "tbody",   "td",    "div",    "span",
    "em",    "strong", "form", "select", "option",  "footer"};

// Every element of a page in document order, each with its name, its link and its text; then the
// page's text.
std::string shape_of(const HtmlOutline& outline) {
  std::string shape;
  outline.first_element(HtmlOutline::kDocument, [&](HtmlOutline::Node node) {
    for (std::string_view name : kElementNames) {
      if (outline.is_named(node, name)) shape += name;
    }
    shape += fmt::format("[{}]{}\n", outline.attribute(node, "href").value_or(""),
                         outline.subtree_text(node, {}));
    return false;
  });
  return shape + outline.subtree_text(HtmlOutline::kDocument, {});
}

std::string shape_of(const HtmlTree& tree) {
  std::string shape;
  for (xmlNode* node : all_elements(tree.root(), [](xmlNode*) { return true; })) {
    for (std::string_view name : kElementNames) {
      if (is_named(node, name)) shape += name;
    }
    shape += fmt::format("[{}]{}\n", attribute(node, "href").value_or(""), subtree_text(node, {}));
  }
  return shape + subtree_text(tree.root(), {});
}

// libxml2 running out of memory itself, at any of its allocations, fails the outline and the tree
// of `html` with bad_alloc or leaves them whole: never a shorter page passed off as the whole
// one, never a crash or a parse that does not end, and nothing written to the host's standard
// error. Each refusal runs in a child of its own, ended after a second at the most (a parse of
// these pages takes a millisecond).
void expect_each_libxml2_refusal_fails_or_keeps(const std::string& html) {
  // Exit codes apart from those of a crash the sanitizers report (1) or an exception (2).
  enum Outcome { raised = 40, whole_page = 41, wrote_to_standard_error = 42, shorter_page = 43 };
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "outline");
    // The page's shape, parsed while libxml2 refuses its allocation `refused` (-1: none).
    const auto read = [&html, tree](long refused) {
      std::optional<HtmlTree> parsed;
      std::optional<HtmlOutline> outline;
      {
        const Libxml2Budget refusing(refused);
        if (tree) {
          parsed.emplace(parse_html(html));
        } else {
          outline.emplace(html, std::initializer_list<std::string_view>{"href"});
        }
      }
      return tree ? shape_of(*parsed) : shape_of(*outline);
    };
    const std::string whole = read(-1);
    const long needed = Libxml2Budget::made;
    ASSERT_GT(needed, 8);
    int raised_count = 0;
    for (long refused = 0; refused < needed; ++refused) {
      SCOPED_TRACE("the libxml2 allocation refused: " + std::to_string(refused + 1));
      const pid_t child = test_support::fork_child([&] {
        ::alarm(1);
        std::string text;
        bool failed = false;
        const std::string written = standard_error_of([&] {
          try {
            text = read(refused);
          } catch (const std::bad_alloc&) {
            failed = true;
          }
        });
        if (!written.empty()) return int{wrote_to_standard_error};
        return int{failed ? raised : text == whole ? whole_page : shorter_page};
      });
      const int code = test_support::exit_code_of(child);
      EXPECT_TRUE(code == raised || code == whole_page)
          << (code == wrote_to_standard_error ? "wrote to the standard error"
              : code == shorter_page          ? "a shorter page"
                                              : "the parse did not end, or crashed");
      if (code == raised) ++raised_count;
    }
    EXPECT_GT(raised_count, 0);
  }
}

TEST(HtmlOutline, Libxml2RunningOutOfMemoryFailsTheOutlineAndTheTree) {
  expect_each_libxml2_refusal_fails_or_keeps(
      "<body>" + repeated("<p class='c'><a href='/x'>x</a><!--c-->text</p>", 20) + "</body>");
}

// A flat page of about 1 KB: libxml2 grows its input as it reads it.
TEST(HtmlOutline, Libxml2RunningOutWhileItsInputGrowsFailsTheOutlineAndTheTree) {
  std::string html =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>A &mdash; B</title>"
      "<script>if (a < b && c > d) { x = '</div>'; }</script></head><body>";
  for (int i = 0; i < 2; ++i) {
    html +=
        "<nav><ul><li><a href='/x?a=1&amp;b=2'>one &copy;</a><li><a href=/y>two</a></ul>"
        "</nav><main><article><h1>Title</h1><section><p>deep &lt;text&gt;</p></section>"
        "</article></main><footer><p>f<p>g</footer>";
  }
  expect_each_libxml2_refusal_fails_or_keeps(html + "<p>end</p></body></html>");
}

// A page nested some 14 deep: libxml2 grows its stack of open elements past its first size.
TEST(HtmlOutline, Libxml2RunningOutWhileItsElementStackGrowsFailsTheOutlineAndTheTree) {
  std::string html = "<body>";
  for (int i = 0; i < 2; ++i) {
    html +=
        "<nav><ul><li><a href='/x'>one</a></ul></nav><main><article><header><h1>T</h1>"
        "</header><section><table><thead><tr><th>h<tbody><tr><td><div><span><em><strong>"
        "deep</strong></em></span></div><td>x</table><form><select><option selected>o1"
        "</select></form></section></article></main>";
  }
  expect_each_libxml2_refusal_fails_or_keeps(html + "<p>end</p></body>");
}

// The outline must place every node where the parser's own tree does: the extraction rules give
// the same answers on both, including where that tree is surprising.
TEST(HtmlOutline, ReadsTheTreeTheParserBuilds) {
  const std::vector<std::pair<const char*, std::string>> pages = {
      {"nesting past the parser's depth limit stops the page there",
       repeated("<div>d", 300) + "<title>late</title><article>deep</article>"},
      {"a second top-level element goes inside the first", "<p>a</p><p>b</p><article>c</article>"},
      {"after a doctype it stays beside it", "<!DOCTYPE html><p>a</p><article>c</article>"},
      {"after a leading comment too", "<!--x--><p>a</p>text<p>b</p>"},
      {"a late doctype moves to the front", "<p>a</p><!DOCTYPE html><p>b</p><main>m</main>"},
      {"a leading processing instruction", "<?xml version='1.0'?><p>a</p><p>b</p>"},
      {"misplaced html and body tags",
       "<body><div><html class='content'><p>in</p></html></div>"
       "<body class='main'><p>2</p></body></body>"},
      {"script runs and text beside them",
       "<body><script>a</script>b<script>" + repeated("x", 3000) + "</script>c</body>"},
      {"title holding a script", "<title><script>t</script></title><p>x</p>"},
      {"title split by a comment", "<title>a<!--c-->b</title>"},
      {"text with a NUL", std::string("<p>a") + '\0' + "b</p><title>t" + '\0' + "u</title>"},
      {"long blank runs between elements",
       "<body>" + repeated(" ", 5000) + "<p>x</p>" + repeated("\n", 3000) + "</body>"},
      {"attributes without values or repeated",
       "<div class role>n</div><div class='a' "
       "class='content' role='main'>y</div>"},
      {"a charset declared in a meta element",
       "<head><meta http-equiv='Content-Type' content='text/html; charset=ISO-8859-1'>"
       "<title>caf\xc3\xa9</title></head><body>\xc3\xa9t\xc3\xa9</body>"},
  };
  const std::vector<std::string> names = {"article", "main", "div", "body", "title", "p"};
  for (const auto& [name, html] : pages) {
    SCOPED_TRACE(name);
    const HtmlTree tree = parse_html(html);
    const HtmlOutline outline(html, {"role", "class"});
    EXPECT_EQ(outline.subtree_text(HtmlOutline::kDocument, {"script"}),
              subtree_text(tree.root(), {"script"}));
    for (const std::string& element : names) {
      SCOPED_TRACE(element);
      xmlNode* node = first_element(tree.root(), [&](xmlNode* n) { return is_named(n, element); });
      const HtmlOutline::Node item =
          outline.first_element(HtmlOutline::kDocument,
                                [&](HtmlOutline::Node n) { return outline.is_named(n, element); });
      ASSERT_EQ(item == HtmlOutline::kNone, node == nullptr);
      if (node == nullptr) continue;
      EXPECT_EQ(outline.subtree_text(item, {"title", "script"}),
                subtree_text(node, {"title", "script"}));
      EXPECT_EQ(outline.single_text(item), single_text(node));
      for (const char* attribute_name : {"role", "class"}) {
        const std::optional<std::string_view> value = outline.attribute(item, attribute_name);
        EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt,
                  attribute(node, attribute_name));
      }
    }
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
