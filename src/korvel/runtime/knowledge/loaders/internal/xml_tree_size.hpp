// What parsing an XML text into a tree would cost, found by one pass over its bytes before any
// tree is built, so that a part of many tiny elements can be refused before it takes the memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::runtime::knowledge::loaders::internal {

// Bytes the parser keeps per element, text or CDATA node, and per attribute, on a 64-bit build.
inline constexpr std::size_t XML_NODE_BYTES = 64;
inline constexpr std::size_t XML_ATTRIBUTE_BYTES = 40;

// The nodes and attributes of a tree of `xml`, counted from its bytes alone: a node for every
// '<' that opens no end tag and for every '<' that text runs into (one not right after a '>'),
// an attribute for every '='. Markup in comments and quoted values is counted as well, so this
// only errs high, except for text that itself ends in '>': the tree holds at most twice the count.
struct XmlTreeSize {
  std::size_t nodes = 0;
  std::size_t attributes = 0;

  std::size_t bytes() const { return nodes * XML_NODE_BYTES + attributes * XML_ATTRIBUTE_BYTES; }
};

XmlTreeSize xml_tree_size(std::string_view xml);

}  // namespace korvel::runtime::knowledge::loaders::internal
