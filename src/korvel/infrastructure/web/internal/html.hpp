// The few HTML tree operations the web back-ends need, on libxml2's lenient HTML parser (no
// implied html/head/body elements; element names in lower case).
//
//   HtmlTree tree = parse_html(page);
//   xmlNode* body = first_element(tree.root(), [](xmlNode* n) { return is_named(n, "body"); });
//   std::string text = subtree_text(body, {"script", "style"});
//   if (tree.truncated()) warn_truncated(url, limits);
#pragma once

#include <libxml/HTMLparser.h>

#include <csetjmp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/infrastructure/web/html_limits.hpp"

namespace korvel::infrastructure::web::internal {

struct FreeDocument {
  void operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }
};

class HtmlTree {
 public:
  explicit HtmlTree(xmlDoc* document, bool truncated = false)
      : document_(document), truncated_(truncated) {}
  // The document node, the container of everything; null for an empty document.
  xmlNode* root() const noexcept { return reinterpret_cast<xmlNode*>(document_.get()); }
  // Whether the page nests deeper than the limit it was read under: what follows the first
  // element past it is not in the tree.
  bool truncated() const noexcept { return truncated_; }

 private:
  std::unique_ptr<xmlDoc, FreeDocument> document_;
  bool truncated_ = false;
};

// The parser's options: lenient (malformed markup is repaired, never refused), no implied
// html/head/body elements, no network, no error output, and none of the parser's own size and
// depth limits, which stop silently: `HtmlLimits` bounds the reading instead.
inline constexpr int kHtmlParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOIMPLIED | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
    HTML_PARSE_NONET | HTML_PARSE_COMPACT | static_cast<int>(XML_PARSE_HUGE);

struct FreeParser {
  void operator()(xmlParserCtxtPtr parser) const noexcept;
};
using HtmlParser = std::unique_ptr<xmlParserCtxt, FreeParser>;

// A parser of `html` (UTF-8, not empty) with those options, reporting to `events` with `state` as
// the context's `_private`; raises std::bad_alloc when libxml2 cannot make one. `html` must
// outlive the parse.
HtmlParser open_html_parser(std::string_view html, const htmlSAXHandler& events, void* state);

// Made around a parse: while it lives, libxml2 reports no error of this thread anywhere (the
// host's standard error included), and it notes memory running out inside libxml2, which would
// otherwise only stop the parse early and leave a shorter tree. The thread's own handlers come
// back when it goes.
class QuietLibxml2 {
 public:
  QuietLibxml2() noexcept;
  ~QuietLibxml2();
  QuietLibxml2(const QuietLibxml2&) = delete;
  QuietLibxml2& operator=(const QuietLibxml2&) = delete;

  // Parses with `parser` to the end of its input. Raises std::bad_alloc when libxml2 ran out of
  // memory while this lived, the parser's making included. Once libxml2 ran out inside the parse
  // it is left at once, at the step that ran out: what it does without what it could not make
  // crashes or never ends in some of its steps. The parser stays as that step left it, to be
  // freed (what the step held alone is lost).
  void parse(xmlParserCtxt& parser);

 private:
  // libxml2's `htmlParseDocument`; false when libxml2 ran out of memory and was left.
  bool parse_unless_out_of_memory(xmlParserCtxt& parser) noexcept;

  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  // While a parse runs: where libxml2 running out of memory leaves it.
  std::jmp_buf* leave_parse_ = nullptr;
  bool out_of_memory_ = false;
};

// Parses `html` (UTF-8) with those options, within `limits`. Raises std::bad_alloc when libxml2
// runs out of memory, the parser freed.
HtmlTree parse_html(std::string_view html, const HtmlLimits& limits = {});

// Logs the warning "html_truncated" for the page at `url`, read under `limits`.
void warn_truncated(const std::string& url, const HtmlLimits& limits);

bool is_named(const xmlNode* node, std::string_view name);

// The attribute's value, none when the element has no such attribute.
std::optional<std::string> attribute(const xmlNode* node, const char* name);

// The first element below `start` (not `start` itself), in document order, that `matches`.
xmlNode* first_element(xmlNode* start, const std::function<bool(xmlNode*)>& matches);

// Every element below `start` (not `start` itself), in document order, that `matches`.
std::vector<xmlNode*> all_elements(xmlNode* start, const std::function<bool(xmlNode*)>& matches);

// The text nodes below `node` in document order, each trimmed, the empty ones dropped, joined by
// newlines; the subtrees of elements named in `skipped` (below `node`) are left out.
std::string subtree_text(xmlNode* node, std::initializer_list<std::string_view> skipped);

// `text` without surrounding white space as the host's strip removes it; `storage` holds the
// result when it is not a part of `text`.
std::string_view trim_text(std::string_view text, std::string& storage);

// The element's text when its content is exactly one text node, or one element whose content
// resolves the same way; none otherwise. Not trimmed.
std::optional<std::string> single_text(xmlNode* node);

}  // namespace korvel::infrastructure::web::internal
