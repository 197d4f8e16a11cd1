#include "korvel/infrastructure/web/base.hpp"

#include <functional>

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"
#include "korvel/infrastructure/web/internal/html_outline.hpp"

namespace korvel::infrastructure::web {

namespace {

using internal::HtmlOutline;

bool is_content_class(std::string_view class_name) {
  if (class_name.empty()) return false;
  const std::string lowered = host::unicode::lower(class_name);
  return lowered.find("content") != std::string::npos || lowered.find("main") != std::string::npos;
}

bool has_content_class(const HtmlOutline& page, HtmlOutline::Node node) {
  if (!page.is_named(node, "div")) return false;
  const std::optional<std::string_view> classes = page.attribute(node, "class");
  if (!classes) return false;
  for (const std::string& name : host::unicode::split(*classes)) {
    if (is_content_class(name)) return true;
  }
  return false;
}

HtmlOutline::Node main_container(const HtmlOutline& page) {
  using Node = HtmlOutline::Node;
  auto first = [&page](const std::function<bool(Node)>& matches) {
    return page.first_element(HtmlOutline::kDocument, matches);
  };
  auto named = [&page](std::string_view name) {
    return [&page, name](Node node) { return page.is_named(node, name); };
  };
  if (const Node found = first(named("article")); found != HtmlOutline::kNone) return found;
  if (const Node found = first(named("main")); found != HtmlOutline::kNone) return found;
  if (const Node found = first([&page](Node node) {
        return page.is_named(node, "div") && page.attribute(node, "role") == "main";
      });
      found != HtmlOutline::kNone) {
    return found;
  }
  if (const Node found = first([&page](Node node) { return has_content_class(page, node); });
      found != HtmlOutline::kNone) {
    return found;
  }
  if (const Node found = first(named("body")); found != HtmlOutline::kNone) return found;
  return HtmlOutline::kDocument;
}

}  // namespace

Value extract_smart(std::string_view html, std::string url, const HtmlLimits& limits) {
  // Pages are not always valid UTF-8; the parser passes ill-formed bytes through to the text.
  // Most are, and need no repaired copy.
  std::string repaired;
  if (!host::unicode::is_valid_utf8(html)) repaired = host::unicode::repair_utf8(html);
  const HtmlOutline page(repaired.empty() ? html : std::string_view(repaired), {"role", "class"},
                         limits);
  if (page.truncated()) internal::warn_truncated(url, limits);
  std::string title;
  if (const HtmlOutline::Node element = page.first_element(
          HtmlOutline::kDocument,
          [&page](HtmlOutline::Node node) { return page.is_named(node, "title"); });
      element != HtmlOutline::kNone) {
    title = page.single_text(element).value_or("");
  }
  std::string text = page.subtree_text(main_container(page),
                                       {"nav", "footer", "header", "aside", "script", "style"});
  Value page_value = Value::object();
  page_value["url"] = std::move(url);
  page_value["title"] = std::move(title);
  page_value["text"] = text;
  page_value["content"] = std::move(text);
  return page_value;
}

const logging::Logger& logger() {
  static const logging::Logger shared("");
  return shared;
}

}  // namespace korvel::infrastructure::web
