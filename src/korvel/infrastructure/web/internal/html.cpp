#include "korvel/infrastructure/web/internal/html.hpp"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/internal/attribute_cap.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

bool is_text(const xmlNode* node) {
  return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view content_of(const xmlNode* node) {
  return node->content == nullptr ? std::string_view()
                                  : reinterpret_cast<const char*>(node->content);
}

bool skipped_element(const xmlNode* node, std::initializer_list<std::string_view> skipped) {
  return node->type == XML_ELEMENT_NODE &&
         std::any_of(skipped.begin(), skipped.end(),
                     [node](std::string_view name) { return is_named(node, name); });
}

}  // namespace

std::string_view trim_text(std::string_view text, std::string& storage) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // The common ASCII case needs no decoding.
  if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                        static_cast<unsigned char>(text.back()) >= 0x80)) {
    storage = host::unicode::strip(text);
    return storage;
  }
  return text;
}

void FreeParser::operator()(xmlParserCtxtPtr parser) const noexcept {
  if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
  xmlFreeParserCtxt(parser);
}

HtmlParser open_html_parser(std::string_view html, const htmlSAXHandler& events, void* state) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), INT_MAX));
  // The steps of `htmlReadMemory`, with the caller's events in place of the tree builder's.
  HtmlParser parser(xmlCreateMemoryParserCtxt(html.data(), size));
  if (parser == nullptr) throw std::bad_alloc();
  std::memcpy(parser->sax, &events, sizeof(xmlSAXHandlerV1));
  parser->_private = state;
  htmlCtxtUseOptions(parser.get(), kHtmlParseOptions);
  parser->html = 1;
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) {
    xmlSwitchToEncoding(parser.get(), utf8);
    if (parser->input->encoding != nullptr) xmlFree(const_cast<xmlChar*>(parser->input->encoding));
    parser->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
  }
  return parser;
}

namespace {

// libxml2's plain error reports, which would go to the standard error.
void ignore_generic_error(void*, const char*, ...) {}

}  // namespace

QuietLibxml2::QuietLibxml2() noexcept
    : generic_(xmlGenericError),
      generic_context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
  xmlSetStructuredErrorFunc(this, [](void* self, xmlErrorPtr error) {
    if (error == nullptr || error->code != XML_ERR_NO_MEMORY) return;
    auto& quiet = *static_cast<QuietLibxml2*>(self);
    quiet.out_of_memory_ = true;
    // Reported where the allocation failed, before libxml2 acts on it: from here no step of
    // libxml2 goes on, so none reads what its recovery would free or leave unset. The frames
    // left are libxml2's and the events' and this handler's, none of which owns anything.
    if (quiet.leave_parse_ != nullptr) std::longjmp(*quiet.leave_parse_, 1);
  });
}

QuietLibxml2::~QuietLibxml2() {
  xmlSetGenericErrorFunc(generic_context_, generic_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

bool QuietLibxml2::parse_unless_out_of_memory(xmlParserCtxt& parser) noexcept {
  std::jmp_buf leave;
  if (setjmp(leave) != 0) {
    leave_parse_ = nullptr;
    return false;
  }
  leave_parse_ = &leave;
  htmlParseDocument(&parser);
  leave_parse_ = nullptr;
  return true;
}

void QuietLibxml2::parse(xmlParserCtxt& parser) {
  if (out_of_memory_ || !parse_unless_out_of_memory(parser) || parser.errNo == XML_ERR_NO_MEMORY) {
    throw std::bad_alloc();
  }
}

namespace {

struct DepthCap {
  std::size_t max_depth;
  bool exceeded = false;
};

// The tree builder's events, stopping at the first element past the depth cap: the tree keeps
// what came before it.
htmlSAXHandler capped_tree_events() {
  htmlSAXHandler events{};
  xmlSAX2InitHtmlDefaultSAXHandler(&events);
  events.startElement = [](void* context, const xmlChar* name, const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& cap = *static_cast<DepthCap*>(parser->_private);
    if (static_cast<std::size_t>(std::max(parser->nodeNr, 0)) >= cap.max_depth) {
      cap.exceeded = true;
      xmlStopParser(parser);
      return;
    }
    xmlSAX2StartElement(context, name, attributes);
  };
  return events;
}

}  // namespace

HtmlTree parse_html(std::string_view html, const HtmlLimits& limits) {
  if (html.empty()) return HtmlTree(nullptr);
  const std::optional<std::string> capped = cap_attributes(html, limits.max_attributes);
  static const htmlSAXHandler events = capped_tree_events();
  DepthCap cap{.max_depth = limits.max_depth};
  QuietLibxml2 quiet;
  const HtmlParser parser =
      open_html_parser(capped ? std::string_view(*capped) : html, events, &cap);
  quiet.parse(*parser);
  xmlDoc* document = parser->myDoc;
  parser->myDoc = nullptr;
  return HtmlTree(document, cap.exceeded);
}

void warn_truncated(const std::string& url, const HtmlLimits& limits) {
  logger().warning("html_truncated", {{"url", http::url_for_display(url)},
                                      {"max_depth", static_cast<std::int64_t>(limits.max_depth)}});
}

bool is_named(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         name == reinterpret_cast<const char*>(node->name);
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

namespace {

// Calls `visit` on every element below `start` in document order until it returns false. An
// iterative walk: deeply nested markup must not exhaust the stack.
template <class Visit>
void walk_elements(xmlNode* start, Visit visit) {
  if (start == nullptr) return;
  xmlNode* node = start->children;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      if (!visit(node)) return;
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == start) return;
    }
    if (node != nullptr) node = node->next;
  }
}

}  // namespace

xmlNode* first_element(xmlNode* start, const std::function<bool(xmlNode*)>& matches) {
  xmlNode* found = nullptr;
  walk_elements(start, [&](xmlNode* node) {
    if (matches(node)) found = node;
    return found == nullptr;
  });
  return found;
}

std::vector<xmlNode*> all_elements(xmlNode* start, const std::function<bool(xmlNode*)>& matches) {
  std::vector<xmlNode*> found;
  walk_elements(start, [&](xmlNode* node) {
    if (matches(node)) found.push_back(node);
    return true;
  });
  return found;
}

std::string subtree_text(xmlNode* start, std::initializer_list<std::string_view> skipped) {
  std::string out;
  if (start == nullptr) return out;
  std::string storage;
  xmlNode* node = start->children;
  while (node != nullptr) {
    if (is_text(node)) {
      const std::string_view line = trim_text(content_of(node), storage);
      if (!line.empty()) {
        if (!out.empty()) out += '\n';
        out.append(line);
      }
    }
    const bool descend = node->children != nullptr && node->type == XML_ELEMENT_NODE &&
                         !skipped_element(node, skipped);
    if (descend) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == start) return out;
    }
    if (node != nullptr) node = node->next;
  }
  return out;
}

std::optional<std::string> single_text(xmlNode* node) {
  while (node != nullptr) {
    xmlNode* child = node->children;
    if (child == nullptr || child->next != nullptr) return std::nullopt;
    if (is_text(child)) return std::string(content_of(child));
    if (child->type != XML_ELEMENT_NODE) return std::nullopt;
    node = child;
  }
  return std::nullopt;
}

}  // namespace korvel::infrastructure::web::internal
