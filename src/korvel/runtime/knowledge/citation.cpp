#include "korvel/runtime/knowledge/citation.hpp"

namespace korvel::runtime::knowledge {

contracts::Citation CitationGeneratorImpl::do_generate(const contracts::KnowledgeChunk& chunk,
                                                       std::string format) {
  return {.source_id = chunk.source_id,
          .source_title = chunk.source_title,
          .chunk_index = chunk.chunk_index,
          .format = std::move(format)};
}

}  // namespace korvel::runtime::knowledge
