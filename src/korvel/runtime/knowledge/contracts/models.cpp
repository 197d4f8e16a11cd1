#include "korvel/runtime/knowledge/contracts/models.hpp"

#include <utility>

namespace korvel::runtime::knowledge::contracts {

ChunkRef share_chunk(KnowledgeChunk chunk) {
  return std::make_shared<const KnowledgeChunk>(std::move(chunk));
}

const ChunkRef& empty_chunk() {
  static const ChunkRef empty = std::make_shared<const KnowledgeChunk>();
  return empty;
}

}  // namespace korvel::runtime::knowledge::contracts
