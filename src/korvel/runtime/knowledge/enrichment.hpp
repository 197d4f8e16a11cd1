// Chunk enrichment: a language, up to five keywords, the capitalised names and a coarse content
// type ("CODE", "TABLE" or "TEXT") for every chunk of one ingest batch.
//
//   std::vector<contracts::KnowledgeChunk> chunks{{.id = "c1", .content = "We met in New York"}};
//   BasicEnrichmentProvider provider;   // no language detector: every language "unknown"
//   std::vector<EnrichedChunk> enriched = provider.enrich(chunks);   // entities {"We", "New York"}
//   enriched[0].keywords;                // empty below five chunks: the batch weighs the words
//
// Keyword weights come from the batch itself (inverse document frequency over its chunks), never
// from the stored corpus.
#pragma once

#include <boost/describe/class.hpp>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

// The fewest chunks in one `enrich` call for which keywords are computed.
inline constexpr std::size_t MIN_CHUNKS_FOR_KEYWORDS = 5;

// A chunk with what enrichment found; usable wherever a `KnowledgeChunk` is. Its value form
// also carries the chunk's `embedding`.
struct EnrichedChunk : contracts::KnowledgeChunk {
  std::string language = "unknown";
  std::vector<std::string> entities{};
  std::vector<std::string> keywords{};
  std::string content_type = "TEXT";
};
BOOST_DESCRIBE_STRUCT(EnrichedChunk, (contracts::KnowledgeChunk),
                      (language, entities, keywords, content_type, embedding))

// Names the language of a text; the labels are the detector's own.
class LanguageDetector {
 public:
  virtual ~LanguageDetector() = default;
  virtual std::string detect(const std::string& text) = 0;
};

class EnrichmentProvider {
 public:
  virtual ~EnrichmentProvider() = default;
  virtual std::string name() const = 0;
  // One enriched record per chunk, in input order. A detector's error ends the call.
  virtual std::vector<EnrichedChunk> enrich(
      const std::vector<contracts::KnowledgeChunk>& chunks) = 0;
};

class BasicEnrichmentProvider : public EnrichmentProvider {
 public:
  explicit BasicEnrichmentProvider(std::shared_ptr<LanguageDetector> language_detector = nullptr)
      : detector_(std::move(language_detector)) {}

  std::string name() const override { return "basic"; }
  std::vector<EnrichedChunk> enrich(const std::vector<contracts::KnowledgeChunk>& chunks) override;

 private:
  std::shared_ptr<LanguageDetector> detector_;
};

}  // namespace korvel::runtime::knowledge
