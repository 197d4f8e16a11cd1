// The ingest chunkers and splitters over arbitrary bytes: the first two bytes pick the size and
// the overlap, the rest is the document. Text that is not UTF-8 is refused with a ValueError;
// otherwise every strategy answers, every piece is well-formed, and fixed windows without overlap
// put the text back together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"

namespace {

using namespace korvel;
using runtime::knowledge::pipeline::IngestPipeline;
using runtime::knowledge::pipeline::KnowledgeIngestRequest;

// One vector per sentence, far apart or close by the sentence's first byte.
class ByteEmbedder : public embedding::EmbeddingProvider {
 public:
  async::Task<std::vector<double>> embed(std::string text) override { co_return vector_of(text); }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    std::vector<std::vector<double>> out;
    for (const std::string& text : texts) out.push_back(vector_of(text));
    co_return out;
  }
  std::int64_t dimensions() const override { return 2; }

 private:
  static std::vector<double> vector_of(const std::string& text) {
    const double first = text.empty() ? 0.0 : static_cast<unsigned char>(text[0]) % 4;
    return {1.0, first};
  }
};

void check_pieces(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) host::unicode::length(piece);  // raises if ill-formed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t chunk_size = 1 + data[0] % 64;
  const std::int64_t overlap = data[1] % chunk_size;
  const std::string text(fuzz::as_text(data + 2, size - 2));
  try {
    host::unicode::length(text);
  } catch (const ValueError&) {
    try {
      IngestPipeline::chunk({.documents = {Value{{"content", text}}}, .source_id = "s"});
      std::abort();  // ill-formed text must be refused
    } catch (const ValueError&) {
    }
    return 0;
  }
  static IngestPipeline pipeline(
      {.storage = std::make_shared<runtime::knowledge::StorageRegistry>(),
       .enrichment = std::make_shared<runtime::knowledge::BasicEnrichmentProvider>(),
       .embedder = std::make_shared<ByteEmbedder>()});
  KnowledgeIngestRequest request{.documents = {Value{{"id", "d"}, {"content", text}}},
                                 .source_id = "s",
                                 .chunk_size = chunk_size,
                                 .chunk_overlap = 0};
  std::string joined;
  for (const auto& chunk : IngestPipeline::chunk(request)) {
    host::unicode::length(chunk.content);
    joined += chunk.content;
  }
  if (joined != text) std::abort();
  request.chunk_overlap = overlap;
  for (const char* strategy : {"fixed_size", "recursive", "markdown_header"}) {
    request.chunk_strategy = strategy;
    for (const auto& chunk : IngestPipeline::chunk(request)) host::unicode::length(chunk.content);
  }
  check_pieces(IngestPipeline::recursive_split(text, chunk_size));
  check_pieces(IngestPipeline::markdown_header_split(text, chunk_size));
  check_pieces(
      IngestPipeline::apply_overlap(IngestPipeline::recursive_split(text, chunk_size), overlap));
  check_pieces(async::run(pipeline.semantic_split(text, chunk_size)));
  return 0;
}
