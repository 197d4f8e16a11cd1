#include "korvel/infrastructure/web/internal/html.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "korvel/host/unicode.hpp"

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

HtmlTree parse_html(std::string_view html) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (html.empty()) return HtmlTree(nullptr);
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), INT_MAX));
  return HtmlTree(htmlReadMemory(html.data(), size, nullptr, "UTF-8", kHtmlParseOptions));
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
