#include "korvel/infrastructure/web/base.hpp"

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"

namespace korvel::infrastructure::web {

namespace {

using internal::attribute;
using internal::first_element;
using internal::is_named;

bool is_content_class(std::string_view class_name) {
  if (class_name.empty()) return false;
  const std::string lowered = host::unicode::lower(class_name);
  return lowered.find("content") != std::string::npos || lowered.find("main") != std::string::npos;
}

bool has_content_class(xmlNode* node) {
  if (!is_named(node, "div")) return false;
  const std::optional<std::string> classes = attribute(node, "class");
  if (!classes) return false;
  for (const std::string& name : host::unicode::split(*classes)) {
    if (is_content_class(name)) return true;
  }
  return false;
}

xmlNode* main_container(xmlNode* root) {
  auto named = [](std::string_view name) {
    return [name](xmlNode* node) { return is_named(node, name); };
  };
  if (xmlNode* found = first_element(root, named("article"))) return found;
  if (xmlNode* found = first_element(root, named("main"))) return found;
  if (xmlNode* found = first_element(root, [](xmlNode* node) {
        return is_named(node, "div") && attribute(node, "role") == "main";
      })) {
    return found;
  }
  if (xmlNode* found = first_element(root, has_content_class)) return found;
  if (xmlNode* found = first_element(root, named("body"))) return found;
  return root;
}

}  // namespace

Value extract_smart(std::string_view html, std::string url) {
  const internal::HtmlTree tree = internal::parse_html(html);
  xmlNode* root = tree.root();
  std::string title;
  if (xmlNode* element =
          first_element(root, [](xmlNode* node) { return is_named(node, "title"); })) {
    title = internal::single_text(element).value_or("");
  }
  const std::string text = internal::subtree_text(
      main_container(root), {"nav", "footer", "header", "aside", "script", "style"});
  Value page = Value::object();
  page["url"] = std::move(url);
  page["title"] = host::unicode::repair_utf8(title);
  page["text"] = host::unicode::repair_utf8(text);
  page["content"] = page["text"];
  return page;
}

const logging::Logger& logger() {
  static const logging::Logger shared("");
  return shared;
}

}  // namespace korvel::infrastructure::web
