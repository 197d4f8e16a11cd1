#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/knowledge/processing/document.hpp"

namespace korvel::runtime::knowledge::processing {
namespace {

using Log = std::vector<std::string>;

std::string contents(const std::vector<ProcessedChunk>& chunks) {
  std::string text;
  for (size_t i = 0; i < chunks.size(); ++i) text += (i > 0 ? "," : "") + chunks[i].content;
  return text;
}

// Each stage writes one line per call to a shared log: its name and what it was handed.
class Loader : public DocumentLoader {
 public:
  Loader(Log& log, std::vector<std::string> texts, bool fails = false)
      : log_(log), texts_(std::move(texts)), fails_(fails) {}

 protected:
  async::Task<std::vector<Document>> do_load(Value source, std::optional<Value> config) override {
    log_.push_back("load " + host::str_form(source) + " " +
                   (config ? host::str_form(*config) : "null"));
    if (fails_) throw ValueError("unreadable source");
    std::vector<Document> documents;
    for (const auto& text : texts_) documents.push_back({.content = text});
    co_return documents;
  }

 private:
  Log& log_;
  std::vector<std::string> texts_;
  bool fails_;
};

class Upper : public TextNormalizer {
 public:
  explicit Upper(Log& log) : log_(log) {}
  async::Task<Document> normalize(Document document) override {
    log_.push_back("normalize " + document.content);
    for (auto& c : document.content) c = static_cast<char>(std::toupper(c));
    co_return document;
  }

 private:
  Log& log_;
};

class Trim : public TextCleaner {
 public:
  explicit Trim(Log& log) : log_(log) {}
  async::Task<Document> clean(Document document) override {
    log_.push_back("clean " + document.content);
    document.content = document.content.substr(0, document.content.size() - 1);
    co_return document;
  }

 private:
  Log& log_;
};

// Two chunks per document: its first half and its second half.
class Halves : public DocumentChunker {
 public:
  Halves(Log& log, std::string name = "chunk") : log_(log), name_(std::move(name)) {}

 protected:
  async::Task<std::vector<ProcessedChunk>> do_chunk(Document document,
                                                    std::optional<Value> config) override {
    log_.push_back(name_ + " " + document.content + " " +
                   (config ? host::str_form(*config) : "null"));
    size_t half = document.content.size() / 2;
    co_return std::vector<ProcessedChunk>{{.content = document.content.substr(0, half)},
                                          {.content = document.content.substr(half)}};
  }

 private:
  Log& log_;
  std::string name_;
};

// Appends a marked copy of the last chunk (or one "new" chunk to an empty list).
class Grow : public ChunkEnricher {
 public:
  explicit Grow(Log& log) : log_(log) {}
  async::Task<std::vector<ProcessedChunk>> enrich(std::vector<ProcessedChunk> chunks) override {
    log_.push_back("enrich [" + contents(chunks) + "]");
    chunks.push_back({.content = chunks.empty() ? "new" : chunks.back().content + "+"});
    co_return chunks;
  }

 private:
  Log& log_;
};

class Vectors : public ChunkEmbedder {
 public:
  explicit Vectors(Log& log) : log_(log) {}
  async::Task<std::vector<ProcessedChunk>> embed(std::vector<ProcessedChunk> chunks) override {
    log_.push_back("embed [" + contents(chunks) + "]");
    for (auto& chunk : chunks) chunk.embedding = {static_cast<double>(chunk.content.size())};
    co_return chunks;
  }

 private:
  Log& log_;
};

class Store : public ChunkPersister {
 public:
  explicit Store(Log& log) : log_(log) {}
  async::Task<std::vector<std::string>> persist(std::vector<ProcessedChunk> chunks,
                                                std::string source_id) override {
    log_.push_back("persist [" + contents(chunks) + "] " + source_id);
    std::vector<std::string> ids;
    for (const auto& chunk : chunks) ids.push_back(source_id + ":" + chunk.content);
    co_return ids;
  }

 private:
  Log& log_;
};

TEST(DocumentProcessingPipeline, RunsEveryStageInItsFixedOrder) {
  Log log;
  auto grow = std::make_shared<Grow>(log);
  DocumentProcessingPipeline pipeline;
  auto& built = pipeline.add_loader(std::make_shared<Loader>(log, Log{"ab!", "cd!"}))
                    .add_loader(std::make_shared<Loader>(log, Log{"ef!"}))
                    .add_normalizer(std::make_shared<Upper>(log))
                    .add_cleaner(std::make_shared<Trim>(log))
                    .set_chunker(std::make_shared<Halves>(log))
                    .add_enricher(grow)
                    .add_enricher(grow)  // runs twice, the second time on the first's result
                    .set_embedder(std::make_shared<Vectors>(log))
                    .set_persister(std::make_shared<Store>(log));
  EXPECT_EQ(&built, &pipeline);
  auto ids = async::run(pipeline.process(Value("src"), "s1", Value{{"size", 2}}));
  EXPECT_EQ(ids, (Log{"s1:A", "s1:B", "s1:C", "s1:D", "s1:E", "s1:F", "s1:F+", "s1:F++"}));
  EXPECT_EQ(log, (Log{"load src {'size': 2}", "load src {'size': 2}", "normalize ab!", "clean AB!",
                      "normalize cd!", "clean CD!", "normalize ef!", "clean EF!",
                      "chunk AB {'size': 2}", "chunk CD {'size': 2}", "chunk EF {'size': 2}",
                      "enrich [A,B,C,D,E,F]", "enrich [A,B,C,D,E,F,F+]",
                      "embed [A,B,C,D,E,F,F+,F++]", "persist [A,B,C,D,E,F,F+,F++] s1"}));
}

TEST(DocumentProcessingPipeline, SkipsMissingStages) {
  struct Case {
    std::string name;
    bool loader, chunker, persister;
    Log log;
    Log ids;
  };
  const Case cases[] = {
      {"nothing", false, false, false, {}, {}},
      {"no loader", false, true, true, {"enrich []", "embed [new]", "persist [new] s"}, {"s:new"}},
      {"no chunker",
       true,
       false,
       true,
       {"load x null", "normalize ab", "clean AB", "enrich []", "embed [new]", "persist [new] s"},
       {"s:new"}},
      {"no persister",
       true,
       true,
       false,
       {"load x null", "normalize ab", "clean AB", "chunk A null", "enrich [,A]", "embed [,A,A+]"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    DocumentProcessingPipeline pipeline;
    if (c.loader) {
      pipeline.add_loader(std::make_shared<Loader>(log, Log{"ab"}))
          .add_normalizer(std::make_shared<Upper>(log))
          .add_cleaner(std::make_shared<Trim>(log));
    }
    if (c.chunker) pipeline.set_chunker(std::make_shared<Halves>(log));
    if (c.persister) pipeline.set_persister(std::make_shared<Store>(log));
    if (c.name != "nothing") {
      pipeline.add_enricher(std::make_shared<Grow>(log))
          .set_embedder(std::make_shared<Vectors>(log));
    }
    EXPECT_EQ(async::run(pipeline.process(Value("x"), "s")), c.ids);
    EXPECT_EQ(log, c.log);
  }
}

TEST(DocumentProcessingPipeline, ReplacesOrClearsItsSingleStages) {
  Log log;
  DocumentProcessingPipeline pipeline;
  pipeline.add_loader(std::make_shared<Loader>(log, Log{"ab"}))
      .set_chunker(std::make_shared<Halves>(log, "first"))
      .set_chunker(std::make_shared<Halves>(log, "second"));
  async::run(pipeline.process(Value(1), "s"));
  EXPECT_EQ(log, (Log{"load 1 null", "second ab null"}));
  log.clear();
  pipeline.set_chunker(nullptr).set_persister(nullptr).set_embedder(nullptr);
  EXPECT_TRUE(async::run(pipeline.process(Value(1), "s")).empty());
  EXPECT_EQ(log, (Log{"load 1 null"}));
  EXPECT_THROW(pipeline.add_loader(nullptr), TypeError);
  EXPECT_THROW(pipeline.add_enricher(nullptr), TypeError);
}

TEST(DocumentProcessingPipeline, AStageErrorEndsTheRunUnchanged) {
  Log log;
  DocumentProcessingPipeline pipeline;
  pipeline.add_loader(std::make_shared<Loader>(log, Log{"ab"}, /*fails=*/true))
      .add_loader(std::make_shared<Loader>(log, Log{"cd"}))
      .add_normalizer(std::make_shared<Upper>(log))
      .set_chunker(std::make_shared<Halves>(log))
      .add_enricher(std::make_shared<Grow>(log))
      .set_persister(std::make_shared<Store>(log));
  try {
    async::run(pipeline.process(Value("x"), "s"));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "unreadable source");
  }
  EXPECT_EQ(log, (Log{"load x null"}));
}

}  // namespace
}  // namespace korvel::runtime::knowledge::processing
