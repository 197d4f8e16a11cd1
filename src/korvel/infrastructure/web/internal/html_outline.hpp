// The outline of an HTML page: the element tree and text `parse_html` gives, read from libxml2's
// parser events into flat arrays instead of its document tree. Building and freeing that tree (a
// node and several allocations per element and text run) costs about half as much again as the
// parsing itself, and main-text extraction reads nothing else of it.
//
//   HtmlOutline page(html, {"class"});  // of the attributes, "class" only is kept
//   auto is_body = [&](HtmlOutline::Node n) { return page.is_named(n, "body"); };
//   HtmlOutline::Node body = page.first_element(HtmlOutline::kDocument, is_body);
//   std::string text = page.subtree_text(body, {"script", "style"});
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/infrastructure/web/html_limits.hpp"

namespace korvel::infrastructure::web::internal {

class HtmlOutline {
 public:
  using Node = std::uint32_t;
  static constexpr Node kDocument = 0;
  static constexpr Node kNone = UINT32_MAX;

  // Parses `html` (UTF-8) as `parse_html` does, within `limits`; of the attributes, only those
  // named in `kept`. Raises std::bad_alloc when memory runs out, libxml2's own included, the
  // parser freed.
  HtmlOutline(std::string_view html, std::initializer_list<std::string_view> kept,
              const HtmlLimits& limits = {});

  // As `HtmlTree::truncated`.
  bool truncated() const noexcept { return truncated_; }

  bool is_named(Node node, std::string_view name) const;
  // The attribute's value (one of those kept), none when the element has none.
  std::optional<std::string_view> attribute(Node node, std::string_view name) const;
  // The first element below `start` (not `start` itself), in document order, that `matches`.
  Node first_element(Node start, const std::function<bool(Node)>& matches) const;
  // As `internal::subtree_text` on the parsed tree.
  std::string subtree_text(Node start, std::initializer_list<std::string_view> skipped) const;
  // As `internal::single_text` on the parsed tree.
  std::optional<std::string> single_text(Node node) const;

 private:
  enum class Kind : std::uint8_t { document, element, text, cdata, other };
  struct Item {
    Kind kind;
    Node parent = kNone;
    Node first_child = kNone;
    Node last_child = kNone;
    Node next = kNone;
    // The element's name or the text, in `strings_`.
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
    // The element's kept attributes, in `attributes_`.
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
  };
  struct Attribute {
    std::uint32_t name_begin, name_size, value_begin, value_size;
  };
  struct Builder;

  std::string_view string_of(const Item& item) const;
  // A text's content as the parser's tree shows it: up to its first NUL.
  std::string_view text_of(const Item& item) const;
  bool is_text(Node node) const;
  // The node after `node` in document order below `start` (its first child when `enter`); none
  // past the last.
  Node next_below(Node start, Node node, bool enter) const;

  std::vector<Item> items_;
  std::vector<Attribute> attributes_;
  std::string strings_;
  bool truncated_ = false;
};

}  // namespace korvel::infrastructure::web::internal
