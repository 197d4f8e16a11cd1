#include "korvel/infrastructure/web/internal/html_outline.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "korvel/infrastructure/web/internal/attribute_cap.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"

namespace korvel::infrastructure::web::internal {

// Receives the parser's events and places each node where libxml2's own tree builder would: the
// same parent, the same merging of adjacent text, the same nesting limit. Only then do the
// extraction rules, which walk that tree, find the same elements and text.
struct HtmlOutline::Builder {
  HtmlOutline& outline;
  std::initializer_list<std::string_view> kept;
  xmlParserCtxtPtr parser = nullptr;
  std::size_t max_depth = 0;
  // The open elements, innermost last: the tree builder's current node is the last.
  std::vector<Node> open{};
  bool has_doctype = false;
  // What an event raised (memory running out), raised again once the parser has returned.
  std::exception_ptr failure{};

  // Runs `event` on the builder of the parser `context`. What it raises must not cross
  // libxml2's frames (the parser would be left inside its own call, what it holds never freed):
  // it is kept, and the parser stopped.
  template <class Event>
  static void on_event(void* context, Event event) noexcept {
    Builder& builder = *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    if (builder.failure) return;
    try {
      event(builder);
    } catch (...) {
      builder.failure = std::current_exception();
      xmlStopParser(builder.parser);
    }
  }

  Item& item(Node node) { return outline.items_[node]; }

  Node add(Kind kind) {
    outline.items_.push_back(Item{.kind = kind});
    return static_cast<Node>(outline.items_.size() - 1);
  }

  void append_child(Node parent, Node child) {
    Item& up = item(parent);
    item(child).parent = parent;
    if (up.last_child == kNone) {
      up.first_child = child;
    } else {
      item(up.last_child).next = child;
    }
    up.last_child = child;
  }

  // Appends `node` to `parent` when that is an element. Otherwise `parent` is the document's
  // first child (a doctype, comment or instruction) and the tree builder links `node` as its
  // sibling: last at the document level.
  void place(Node node, Node parent) {
    if (parent != kNone && item(parent).kind == Kind::element) {
      append_child(parent, node);
    } else {
      append_child(kDocument, node);
    }
  }

  std::uint32_t store(const xmlChar* text, std::size_t size) {
    const auto begin = static_cast<std::uint32_t>(outline.strings_.size());
    outline.strings_.append(reinterpret_cast<const char*>(text), size);
    return begin;
  }

  void start_element(const xmlChar* name, const xmlChar** attributes) {
    // Past the depth cap the tree builder stops the parser, keeping what came before.
    if (open.size() >= max_depth) {
      outline.truncated_ = true;
      xmlStopParser(parser);
      return;
    }
    const Node element = add(Kind::element);
    const std::size_t name_size = std::strlen(reinterpret_cast<const char*>(name));
    item(element).begin = store(name, name_size);
    item(element).size = static_cast<std::uint32_t>(name_size);
    item(element).first_attribute = static_cast<std::uint32_t>(outline.attributes_.size());
    for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
      const std::string_view attribute_name(reinterpret_cast<const char*>(attributes[i]));
      if (std::find(kept.begin(), kept.end(), attribute_name) == kept.end()) continue;
      // The tree gives a valueless attribute its name (boolean ones) or an empty value.
      const xmlChar* value = attributes[i + 1];
      if (value == nullptr) {
        value = htmlIsBooleanAttr(attributes[i]) != 0 ? attributes[i]
                                                      : reinterpret_cast<const xmlChar*>("");
      }
      const std::size_t value_size = std::strlen(reinterpret_cast<const char*>(value));
      Attribute kept_attribute{};
      kept_attribute.name_begin = store(attributes[i], attribute_name.size());
      kept_attribute.name_size = static_cast<std::uint32_t>(attribute_name.size());
      kept_attribute.value_begin = store(value, value_size);
      kept_attribute.value_size = static_cast<std::uint32_t>(value_size);
      outline.attributes_.push_back(kept_attribute);
      ++item(element).attribute_count;
    }
    Node parent = open.empty() ? kNone : open.back();
    if (item(kDocument).first_child == kNone) {
      append_child(kDocument, element);
    } else {
      if (parent == kNone) parent = item(kDocument).first_child;
      place(element, parent);
    }
    open.push_back(element);
  }

  void end_element() {
    if (!open.empty()) open.pop_back();
  }

  // Text runs join the open element's last child when that is text of the same kind.
  void add_text(Kind kind, const xmlChar* text, int size) {
    if (open.empty() || size <= 0) return;
    const Node parent = open.back();
    const Node last = item(parent).last_child;
    std::string& strings = outline.strings_;
    if (last != kNone && item(last).kind == kind) {
      Item& run = item(last);
      if (run.begin + run.size != strings.size()) {
        // Not at the end of the store (never expected): move it there before extending it.
        const std::string moved = strings.substr(run.begin, run.size);
        run.begin = static_cast<std::uint32_t>(strings.size());
        strings += moved;
      }
      strings.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
      run.size += static_cast<std::uint32_t>(size);
      return;
    }
    const Node run = add(kind);
    item(run).begin = store(text, static_cast<std::size_t>(size));
    item(run).size = static_cast<std::uint32_t>(size);
    append_child(parent, run);
  }

  // A comment or processing instruction: no text of its own, but it separates text runs.
  void add_other() {
    const Node node = add(Kind::other);
    const Node parent = open.empty() ? kNone : open.back();
    if (item(kDocument).first_child == kNone || parent == kNone) {
      append_child(kDocument, node);
    } else {
      place(node, parent);
    }
  }

  // The first doctype becomes the document's first child.
  void add_doctype() {
    if (has_doctype) return;
    has_doctype = true;
    const Node node = add(Kind::other);
    item(node).parent = kDocument;
    item(node).next = item(kDocument).first_child;
    if (item(kDocument).last_child == kNone) item(kDocument).last_child = node;
    item(kDocument).first_child = node;
  }

  static htmlSAXHandler events() {
    htmlSAXHandler events{};
    xmlSAX2InitHtmlDefaultSAXHandler(&events);
    // No document is built: the outline is.
    events.startDocument = [](void*) {};
    events.internalSubset = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
      on_event(context, [](Builder& builder) { builder.add_doctype(); });
    };
    events.startElement = [](void* context, const xmlChar* name, const xmlChar** attributes) {
      on_event(context, [&](Builder& builder) { builder.start_element(name, attributes); });
    };
    events.endElement = [](void* context, const xmlChar*) {
      on_event(context, [](Builder& builder) { builder.end_element(); });
    };
    events.characters = [](void* context, const xmlChar* text, int size) {
      on_event(context, [&](Builder& builder) { builder.add_text(Kind::text, text, size); });
    };
    events.cdataBlock = [](void* context, const xmlChar* text, int size) {
      on_event(context, [&](Builder& builder) { builder.add_text(Kind::cdata, text, size); });
    };
    events.comment = [](void* context, const xmlChar*) {
      on_event(context, [](Builder& builder) { builder.add_other(); });
    };
    events.processingInstruction = [](void* context, const xmlChar*, const xmlChar*) {
      on_event(context, [](Builder& builder) { builder.add_other(); });
    };
    return events;
  }
};

HtmlOutline::HtmlOutline(std::string_view html, std::initializer_list<std::string_view> kept,
                         const HtmlLimits& limits) {
  items_.push_back(Item{.kind = Kind::document});
  if (html.empty()) return;
  // Sized for a typical page up front: growing by doubling copies everything read so far.
  strings_.reserve(html.size());
  items_.reserve(html.size() / 16);
  const std::optional<std::string> capped = cap_attributes(html, limits.max_attributes);
  static const htmlSAXHandler events = Builder::events();
  Builder builder{.outline = *this, .kept = kept, .max_depth = limits.max_depth};
  // Set up exactly as `parse_html` sets up its parser, so the two read the same tree.
  QuietLibxml2 quiet;
  const HtmlParser parser =
      open_html_parser(capped ? std::string_view(*capped) : html, events, &builder);
  builder.parser = parser.get();
  quiet.parse(*parser);
  if (builder.failure) std::rethrow_exception(builder.failure);
}

std::string_view HtmlOutline::string_of(const Item& item) const {
  return std::string_view(strings_).substr(item.begin, item.size);
}

std::string_view HtmlOutline::text_of(const Item& item) const {
  const std::string_view text = string_of(item);
  return text.substr(0, text.find('\0'));
}

bool HtmlOutline::is_text(Node node) const {
  return items_[node].kind == Kind::text || items_[node].kind == Kind::cdata;
}

bool HtmlOutline::is_named(Node node, std::string_view name) const {
  const Item& item = items_[node];
  return item.kind == Kind::element && string_of(item) == name;
}

std::optional<std::string_view> HtmlOutline::attribute(Node node, std::string_view name) const {
  const Item& item = items_[node];
  for (std::uint32_t i = 0; i < item.attribute_count; ++i) {
    const Attribute& attribute = attributes_[item.first_attribute + i];
    if (std::string_view(strings_).substr(attribute.name_begin, attribute.name_size) == name) {
      return std::string_view(strings_).substr(attribute.value_begin, attribute.value_size);
    }
  }
  return std::nullopt;
}

HtmlOutline::Node HtmlOutline::next_below(Node start, Node node, bool enter) const {
  if (enter && items_[node].first_child != kNone) return items_[node].first_child;
  while (items_[node].next == kNone) {
    node = items_[node].parent;
    if (node == start || node == kNone) return kNone;
  }
  return items_[node].next;
}

HtmlOutline::Node HtmlOutline::first_element(Node start,
                                             const std::function<bool(Node)>& matches) const {
  for (Node node = items_[start].first_child; node != kNone;
       node = next_below(start, node, items_[node].kind == Kind::element)) {
    if (items_[node].kind == Kind::element && matches(node)) return node;
  }
  return kNone;
}

std::string HtmlOutline::subtree_text(Node start,
                                      std::initializer_list<std::string_view> skipped) const {
  std::string out;
  out.reserve(strings_.size());
  std::string storage;
  auto enters = [&](const Item& item) {
    return item.kind == Kind::element &&
           std::none_of(skipped.begin(), skipped.end(),
                        [&](std::string_view name) { return string_of(item) == name; });
  };
  for (Node node = items_[start].first_child; node != kNone;
       node = next_below(start, node, enters(items_[node]))) {
    if (!is_text(node)) continue;
    const std::string_view line = trim_text(text_of(items_[node]), storage);
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return out;
}

std::optional<std::string> HtmlOutline::single_text(Node node) const {
  while (node != kNone) {
    const Node child = items_[node].first_child;
    if (child == kNone || items_[child].next != kNone) return std::nullopt;
    if (is_text(child)) return std::string(text_of(items_[child]));
    if (items_[child].kind != Kind::element) return std::nullopt;
    node = child;
  }
  return std::nullopt;
}

}  // namespace korvel::infrastructure::web::internal
