#include "korvel/runtime/knowledge/loaders/internal/xml_tree_size.hpp"

#include <algorithm>
#include <cstdint>

namespace korvel::runtime::knowledge::loaders::internal {

XmlTreeSize xml_tree_size(std::string_view xml) {
  XmlTreeSize size;
  const std::size_t n = xml.size();
  if (n == 0) return size;
  // Each byte is looked at with its neighbours alone, so the loop has no state and runs in
  // vector steps; the first and the last byte, which lack a neighbour, are taken apart.
  std::size_t nodes = xml[0] == '<' && (n == 1 || xml[1] != '/');
  std::size_t attributes = xml[0] == '=';
  // Narrow sums over blocks short enough not to overflow them take more bytes a vector step.
  constexpr std::size_t BLOCK = 1 << 14;
  for (std::size_t from = 1; from + 1 < n; from += BLOCK) {
    const std::size_t to = std::min(from + BLOCK, n - 1);
    std::uint16_t block_nodes = 0;
    std::uint16_t block_attributes = 0;
    for (std::size_t i = from; i < to; ++i) {
      const bool opens = xml[i] == '<';
      block_nodes += static_cast<std::uint16_t>(opens & (xml[i + 1] != '/'));
      block_nodes += static_cast<std::uint16_t>(opens & (xml[i - 1] != '>'));
      block_attributes += static_cast<std::uint16_t>(xml[i] == '=');
    }
    nodes += block_nodes;
    attributes += block_attributes;
  }
  if (n > 1) {
    nodes += static_cast<std::size_t>(xml[n - 1] == '<') * (1 + (xml[n - 2] != '>'));
    attributes += static_cast<std::size_t>(xml[n - 1] == '=');
  }
  // Text after the last markup.
  nodes += static_cast<std::size_t>(xml[n - 1] != '>');
  size.nodes = nodes;
  size.attributes = attributes;
  return size;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
