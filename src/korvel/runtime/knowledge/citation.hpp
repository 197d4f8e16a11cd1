// The default citation generator: a chunk's citation names its source and its position there.
//
//   CitationGeneratorImpl citations;
//   contracts::Citation c = citations.generate(chunk, "footnote");
//   c.source_id == chunk.source_id;   // page, section, url and accessed_at stay absent
#pragma once

#include <string>

#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// Named "default"; stateless. The format is stored as given, any text accepted.
class CitationGeneratorImpl : public CitationGenerator {
 public:
  std::string name() const override { return "default"; }

 protected:
  contracts::Citation do_generate(const contracts::KnowledgeChunk& chunk,
                                  std::string format) override;
};

}  // namespace korvel::runtime::knowledge
