#if KORVEL_WITH_OFFICE
#include "korvel/runtime/knowledge/loaders/internal/docx_text.hpp"

#include <pugixml.hpp>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/loaders/internal/office_archive.hpp"

namespace korvel::runtime::knowledge::loaders::internal {
namespace {

bool named(const pugi::xml_node& node, std::string_view name) {
  return std::string_view(node.name()) == name;
}

// The next node after `node` in document order within `root`, skipping `node`'s children when
// `descend` is false. Walking by links keeps the stack flat however deep the XML nests.
pugi::xml_node next_node(pugi::xml_node node, const pugi::xml_node& root, bool descend) {
  if (descend && node.first_child()) return node.first_child();
  while (node && node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return {};
}

// A paragraph's runs: text, tabs and breaks, leaving out paragraphs nested inside it.
std::string paragraph_text(const pugi::xml_node& paragraph) {
  std::string text;
  for (pugi::xml_node node = next_node(paragraph, paragraph, true); node;) {
    bool descend = true;
    if (named(node, "w:t")) {
      text += node.text().get();
      descend = false;
    } else if (named(node, "w:tab")) {
      text += '\t';
    } else if (named(node, "w:br") || named(node, "w:cr")) {
      text += '\n';
    } else if (named(node, "w:p")) {
      descend = false;
    }
    node = next_node(node, paragraph, descend);
  }
  return text;
}

}  // namespace

std::string docx_text(const std::string& bytes, const LoaderOptions& options) {
  OfficeArchive archive(bytes, "DOCX", options);
  auto document = archive.read_xml("word/document.xml");
  if (!document) throw ValueError("DOCX archive has no word/document.xml part");
  pugi::xml_node body = document->child("w:document").child("w:body");
  std::string out;
  bool first = true;
  for (pugi::xml_node node = next_node(body, body, true); node;) {
    bool descend = true;
    if (named(node, "w:p")) {
      if (!first) out += '\n';
      first = false;
      out += paragraph_text(node);
      descend = false;
    }
    node = next_node(node, body, descend);
  }
  return out;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
#endif  // KORVEL_WITH_OFFICE
