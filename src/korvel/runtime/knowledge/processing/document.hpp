// A staged framework with which host code assembles its own document pipeline: loaders turn one
// source into documents, normalizers and cleaners rewrite each document, one chunker cuts them,
// enrichers and one embedder work on the whole chunk list and one persister stores it. The
// framework runs the stages in that fixed order and supplies none of them.
//
//   struct Paragraphs : DocumentChunker {
//     async::Task<std::vector<ProcessedChunk>> do_chunk(Document document,
//                                                       std::optional<Value>) override {
//       co_return std::vector<ProcessedChunk>{{.content = document.content}};
//     }
//   };
//   DocumentProcessingPipeline pipeline;
//   pipeline.add_loader(my_loader).set_chunker(std::make_shared<Paragraphs>())
//       .set_persister(my_store);
//   std::vector<std::string> ids = co_await pipeline.process(Value("notes.md"), "notes");
//
// Stages run strictly one after another; the first error ends the run unchanged, with no later
// stage called. A missing stage is skipped: without a persister the result is empty.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::processing {

// One document on its way through loading, normalizing and cleaning.
struct Document {
  std::string content{};
  Value metadata = Value::object();
  std::string source_type = "text";
  std::string format = "plain";
};
BOOST_DESCRIBE_STRUCT(Document, (), (content, metadata, source_type, format))
KORVEL_RECORD_EQUALITY(Document)

// One piece of a document on its way through enrichment, embedding and persisting. The
// pipeline fills no field: numbering, source ids and vectors are the stages' work.
struct ProcessedChunk {
  std::string content{};
  std::vector<double> embedding{};
  Value metadata = Value::object();
  std::string source_id{};
  std::int64_t chunk_index = 0;
};
BOOST_DESCRIBE_STRUCT(ProcessedChunk, (), (content, embedding, metadata, source_id, chunk_index))
KORVEL_RECORD_EQUALITY(ProcessedChunk)

// Turns a source into documents. `config` is the run's configuration, absent when none was given.
class DocumentLoader {
 public:
  virtual ~DocumentLoader() = default;
  async::Task<std::vector<Document>> load(Value source,
                                          std::optional<Value> config = std::nullopt) {
    return do_load(std::move(source), std::move(config));
  }

 protected:
  virtual async::Task<std::vector<Document>> do_load(Value source, std::optional<Value> config) = 0;
};

// Rewrites a document's text into a normal form; runs before every cleaner.
class TextNormalizer {
 public:
  virtual ~TextNormalizer() = default;
  virtual async::Task<Document> normalize(Document document) = 0;
};

// Removes what should not be indexed from a document.
class TextCleaner {
 public:
  virtual ~TextCleaner() = default;
  virtual async::Task<Document> clean(Document document) = 0;
};

// Cuts one document into chunks, with the run's configuration (absent when none was given).
class DocumentChunker {
 public:
  virtual ~DocumentChunker() = default;
  async::Task<std::vector<ProcessedChunk>> chunk(Document document,
                                                 std::optional<Value> config = std::nullopt) {
    return do_chunk(std::move(document), std::move(config));
  }

 protected:
  virtual async::Task<std::vector<ProcessedChunk>> do_chunk(Document document,
                                                            std::optional<Value> config) = 0;
};

// Works on the whole chunk list; what it returns replaces the list.
class ChunkEnricher {
 public:
  virtual ~ChunkEnricher() = default;
  virtual async::Task<std::vector<ProcessedChunk>> enrich(std::vector<ProcessedChunk> chunks) = 0;
};

// Gives the chunks their vectors; what it returns replaces the list.
class ChunkEmbedder {
 public:
  virtual ~ChunkEmbedder() = default;
  virtual async::Task<std::vector<ProcessedChunk>> embed(std::vector<ProcessedChunk> chunks) = 0;
};

// Stores the chunks of source `source_id` and answers what identifies them.
class ChunkPersister {
 public:
  virtual ~ChunkPersister() = default;
  virtual async::Task<std::vector<std::string>> persist(std::vector<ProcessedChunk> chunks,
                                                        std::string source_id) = 0;
};

// Holds the stages (shared with whoever made them) and runs them. Assembly calls return the
// pipeline, so a whole pipeline can be built in one chained expression; a stage added twice runs
// twice. A run keeps its lists to itself, so runs of one pipeline may overlap.
class DocumentProcessingPipeline {
 public:
  // Raise TypeError for null.
  DocumentProcessingPipeline& add_loader(std::shared_ptr<DocumentLoader> loader);
  DocumentProcessingPipeline& add_normalizer(std::shared_ptr<TextNormalizer> normalizer);
  DocumentProcessingPipeline& add_cleaner(std::shared_ptr<TextCleaner> cleaner);
  DocumentProcessingPipeline& add_enricher(std::shared_ptr<ChunkEnricher> enricher);
  // Replace the one stage of their kind; null clears it, so the run skips it.
  DocumentProcessingPipeline& set_chunker(std::shared_ptr<DocumentChunker> chunker);
  DocumentProcessingPipeline& set_embedder(std::shared_ptr<ChunkEmbedder> embedder);
  DocumentProcessingPipeline& set_persister(std::shared_ptr<ChunkPersister> persister);

  // Loads `source` with every loader, normalizes then cleans each document, chunks them in
  // order, passes the whole list through every enricher and the embedder, and returns what the
  // persister answers for `source_id` (a new empty list without a persister). `config` goes to
  // every loader and to the chunker. The stages are those set when the run starts.
  async::Task<std::vector<std::string>> process(Value source, std::string source_id,
                                                std::optional<Value> config = std::nullopt) const;

 private:
  struct Stages {
    std::vector<std::shared_ptr<DocumentLoader>> loaders;
    std::vector<std::shared_ptr<TextNormalizer>> normalizers;
    std::vector<std::shared_ptr<TextCleaner>> cleaners;
    std::shared_ptr<DocumentChunker> chunker;
    std::vector<std::shared_ptr<ChunkEnricher>> enrichers;
    std::shared_ptr<ChunkEmbedder> embedder;
    std::shared_ptr<ChunkPersister> persister;
  };
  // A run works on its own copy of the stage list, so the pipeline may change or go meanwhile.
  static async::Task<std::vector<std::string>> run(Stages stages, Value source,
                                                   std::string source_id,
                                                   std::optional<Value> config);

  Stages stages_;
};

}  // namespace korvel::runtime::knowledge::processing
