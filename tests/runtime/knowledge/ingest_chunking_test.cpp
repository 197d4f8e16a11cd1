#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"
#include "support/scripted_embedder.hpp"

namespace korvel::runtime::knowledge::pipeline {
namespace {

using contracts::KnowledgeChunk;
using Texts = std::vector<std::string>;

IngestPipeline bare_pipeline(std::shared_ptr<embedding::EmbeddingProvider> embedder = nullptr) {
  return IngestPipeline({.storage = std::make_shared<StorageRegistry>(),
                         .enrichment = std::make_shared<BasicEnrichmentProvider>(),
                         .embedder = std::move(embedder)});
}

Texts contents(const std::vector<KnowledgeChunk>& chunks) {
  Texts out;
  for (const auto& chunk : chunks) out.push_back(chunk.content);
  return out;
}

std::string digits(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

TEST(IngestChunkingTest, FixedWindowsCountCodePoints) {
  struct Case {
    std::string text;
    std::int64_t size, overlap;
    std::vector<std::int64_t> offsets;
    Texts windows;  // empty: only the lengths below are checked
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases = {
      {digits(1200), 500, 50, {0, 450, 900}, {}, {500, 500, 300}},
      {digits(480), 500, 50, {0, 450}, {}, {480, 30}},
      {digits(450), 500, 50, {0}, {}, {450}},
      {"abcdefghij", 4, 4, {0, 4, 8}, {"abcd", "efgh", "ij"}, {}},  // step ≤ 0: the size
      {"abcdefghij", 4, 9, {0, 4, 8}, {"abcd", "efgh", "ij"}, {}},
      {"héllo wörld", 4, 1, {0, 3, 6, 9}, {"héll", "lo w", "wörl", "ld"}, {}},
      {"日本語😀テキスト", 3, 0, {0, 3, 6}, {"日本語", "😀テキ", "スト"}, {}},
      {"", 500, 50, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " " + std::to_string(c.size) + "/" +
                 std::to_string(c.overlap));
    const auto chunks =
        IngestPipeline::chunk({.documents = {Value{{"id", "d"}, {"content", c.text}}},
                               .source_id = "s",
                               .chunk_size = c.size,
                               .chunk_overlap = c.overlap});
    ASSERT_EQ(chunks.size(), c.offsets.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].metadata["original_offset"], c.offsets[i]);
      EXPECT_TRUE(host::unicode::is_valid_utf8(chunks[i].content));
      if (!c.windows.empty()) EXPECT_EQ(chunks[i].content, c.windows[i]);
      if (!c.lengths.empty()) EXPECT_EQ(host::unicode::length(chunks[i].content), c.lengths[i]);
    }
  }
  EXPECT_THROW(IngestPipeline::chunk({.documents = {Value{{"content", "abc"}}},
                                      .source_id = "s",
                                      .chunk_size = 0,
                                      .chunk_overlap = 0}),
               ValueError);  // a window could never advance
  EXPECT_THROW(IngestPipeline::chunk(
                   {.documents = {Value{{"content", "a\xff"}}}, .source_id = "s", .chunk_size = 2}),
               ValueError);
}

TEST(IngestChunkingTest, ChunksAreNumberedAcrossDocumentsAndCarryTheirDocument) {
  const Value metadata{{"lang", "en"}, {"doc_id", "theirs"}};
  const auto chunks = IngestPipeline::chunk(
      {.documents = {Value{{"id", "A"}, {"content", "abcdefghij"}, {"metadata", metadata}},
                     Value{{"id", "B"}, {"content", "klmnop"}, {"title", ""}}},
       .source_id = "S",
       .source_title = "Guide",
       .chunk_size = 4,
       .chunk_overlap = 0});
  std::vector<std::string> ids;
  for (const auto& chunk : chunks) ids.push_back(chunk.id);
  EXPECT_EQ(ids, (Texts{"S:A:0", "S:A:1", "S:A:2", "S:B:3", "S:B:4"}));
  EXPECT_EQ(chunks[3].chunk_index, 3);
  EXPECT_EQ(chunks[0].source_title, "Guide");
  EXPECT_EQ(chunks[3].source_title, "");
  EXPECT_EQ(chunks[1].metadata, (Value{{"lang", "en"}, {"doc_id", "A"}, {"original_offset", 4}}));
  EXPECT_EQ(chunks[4].metadata, (Value{{"doc_id", "B"}, {"original_offset", 4}}));
  EXPECT_EQ(chunks[0].score, 0.0);
  EXPECT_FALSE(chunks[0].citation);

  // Ids that are no text enter as their text form; an absent id comes from the content.
  struct IdCase {
    Value document;
    std::string id;
  };
  const std::vector<IdCase> id_cases = {
      {Value{{"id", 1}, {"content", "x"}}, "S:1:0"},
      {Value{{"id", true}, {"content", "x"}}, "S:True:0"},
      {Value{{"id", 1.5}, {"content", "x"}}, "S:1.5:0"},
      {Value{{"content", "same text"}}, "S:" + sha256_hex("same text").substr(0, 16) + ":0"},
  };
  for (const IdCase& c : id_cases) {
    SCOPED_TRACE(c.id);
    const auto one = IngestPipeline::chunk({.documents = {c.document}, .source_id = "S"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, c.id);
  }

  // Strategy names compare exactly; anything else is one chunk holding only "doc_id".
  for (const char* strategy : {"Fixed_Size", " recursive", "whole"}) {
    SCOPED_TRACE(strategy);
    const auto whole = IngestPipeline::chunk(
        {.documents = {Value{{"id", "A"}, {"content", digits(900)}, {"metadata", metadata}},
                       Value{{"id", "B"}, {"content", ""}}},
         .source_id = "S",
         .chunk_strategy = strategy});
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].content, digits(900));
    EXPECT_EQ(whole[0].metadata, (Value{{"doc_id", "A"}}));
    EXPECT_EQ(whole[1].content, "");
  }
  const auto recursive = IngestPipeline::chunk(
      {.documents = {Value{{"id", "A"}, {"content", ""}, {"metadata", metadata}}},
       .source_id = "S",
       .chunk_strategy = "recursive"});
  ASSERT_EQ(recursive.size(), 1u);  // the splitter gives the empty text back
  EXPECT_EQ(recursive[0].metadata, (Value{{"lang", "en"}, {"doc_id", "A"}}));

  for (const Value& document :
       {Value("text"), Value{{"content", 5}}, Value{{"content", "x"}, {"metadata", "m"}}}) {
    SCOPED_TRACE(document.dump());
    EXPECT_THROW(IngestPipeline::chunk({.documents = {document}, .source_id = "S"}), TypeError);
  }
}

TEST(IngestChunkingTest, OverlapTakesTailsFromTheSegmentsAsGiven) {
  struct Case {
    Texts segments;
    std::int64_t overlap;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {{"abc", "defgh", "ij"}, 2, {"abc", "bc defgh", "gh ij"}},
      {{"abc", "defgh"}, 0, {"abc", "defgh"}},
      {{"abc", "defgh"}, -1, {"abc", "defgh"}},
      {{"abc"}, 5, {"abc"}},
      {{}, 5, {}},
      {{"ab", "cd"}, 10, {"ab", "ab cd"}},
      {{"", "x", "y"}, 3, {"", "x", "x y"}},
      {{"日本語", "x"}, 2, {"日本語", "本語 x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.segments) + " / " + std::to_string(c.overlap));
    EXPECT_EQ(IngestPipeline::apply_overlap(c.segments, c.overlap), c.expected);
  }
}

TEST(IngestChunkingTest, RecursiveSplitPacksParagraphsSentencesAndWords) {
  struct Case {
    std::string text;
    std::int64_t max_size;
    Texts expected;
  };
  const std::string para300(300, 'p');
  const std::vector<Case> cases = {
      {"  abcd  ", 500, {"  abcd  "}},
      {"", 500, {""}},
      {"   \n\n   ", 2, {"   \n\n   "}},
      {"abcd\n\nefgh", 5, {"abcd", "efgh"}},
      {para300 + "\n \n" + para300, 500, {para300, para300}},
      // the "+1" counts even for an empty group; exactly the limit stays together
      {"Abcdefg. abcde fghi jklm.", 10, {"Abcdefg.", "abcde fghi", "jklm."}},
      // the last word group stays open and the next sentence joins it
      {"abcde fghi jklmn opqrs. Hi.", 16, {"abcde fghi jklmn", "opqrs. Hi."}},
      // that open group keeps its own length: a sentence that does not fit beside it starts anew
      {"abcde fghi jklmn opqrs. Hi there you.",
       16,
       {"abcde fghi jklmn", "opqrs.", "Hi there you."}},
      {"Abcdefghi. Xy.", 10, {"Abcdefghi.", "Xy."}},
      {"Abcd efghi. Xy.", 10, {"Abcd", "efghi. Xy."}},
      {"ab cdefghijk lm", 5, {"ab", "cdefghijk", "lm"}},  // a word longer than the limit
      {"ééééé ééééé", 5, {"ééééé", "ééééé"}},
      {"One.\nTwo  three.", 9, {"One.", "Two", "three."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30) + " / " + std::to_string(c.max_size));
    EXPECT_EQ(IngestPipeline::recursive_split(c.text, c.max_size), c.expected);
  }
}

TEST(IngestChunkingTest, MarkdownSectionsStartAtHeaderLines) {
  struct Case {
    std::string text;
    std::int64_t max_size;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"  plain  ", 100, {"  plain  "}},
      {"Intro text\n# A\nalpha\n## B\nbeta", 100, {"Intro text", "# A\nalpha", "## B\nbeta"}},
      {"  \n# A\nx", 100, {"# A\nx"}},
      {"# A\n# B", 100, {"# A", "# B"}},
      {"###### Six\nx", 100, {"###### Six\nx"}},
      {"x\n####### Seven\ny", 100, {"x\n####### Seven\ny"}},
      {"x\n#NoSpace\n # Indented", 100, {"x\n#NoSpace\n # Indented"}},
      {"#\nTitle\nbody", 100, {"#\nTitle\nbody"}},  // the blank run crosses the line break
      // a long section's pieces leave room for the header line and blank line they repeat
      {"# H\nalpha beta gamma", 12, {"# H\n\nalpha", "# H\n\nbeta", "# H\n\ngamma"}},
      {"# Title\r\nalpha beta gamma",
       15,
       {"# Title\r\n\nalpha", "# Title\r\n\nbeta", "# Title\r\n\ngamma"}},
      // a header that leaves no room for a word goes out alone, before its body's pieces
      {"# Title\r\nalpha beta gamma", 10, {"# Title\r", "alpha beta", "gamma"}},
      // a word longer than the room behind the header goes out without it
      {"# Title\nab abcdefgh", 15, {"# Title\n\nab", "abcdefgh"}},
      {"# Title\nabcdefgh ijklmnop", 15, {"# Title", "abcdefgh", "ijklmnop"}},
      // ... and after it: a body that opens with such a word has its header go out alone first
      {"# Title\nabcdefgh ab cd", 15, {"# Title", "abcdefgh", "# Title\n\nab cd"}},
      {"# Title\nabcdefgh ijklmnop ab\n# B\nx",
       15,
       {"# Title", "abcdefgh", "ijklmnop", "# Title\n\nab", "# B\nx"}},
      {"# A very long title", 5, {"# A very long title"}},
      {"aaa bbb ccc\n# H\nx", 7, {"aaa bbb", "ccc", "# H\nx"}},
      {"aaa bbb ccc ddd", 7, {"aaa bbb", "ccc ddd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_size));
    EXPECT_EQ(IngestPipeline::markdown_header_split(c.text, c.max_size), c.expected);
  }
}

TEST(IngestChunkingTest, SemanticSplitBreaksAtDistantNeighboursAndTheSize) {
  auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
  embedder->vector_for = [](const std::string& sentence) {
    if (sentence.starts_with("C")) return std::vector<double>{1, 1, 1, 1};  // cosine 0.5
    if (sentence.starts_with("D")) return std::vector<double>{1, 0};        // another length
    return std::vector<double>{1, 0, 0, 0};
  };
  IngestPipeline pipeline = bare_pipeline(embedder);
  struct Case {
    std::string text;
    std::int64_t max_size;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"Aa. Bb. Cc.", 100, {"Aa. Bb.", "Cc."}},  // distance exactly 0.5 breaks
      {"  Aa.   Bb.\n\nAb.  ", 11, {"Aa. Bb. Ab."}},
      {"Aa. Bb. Ab.", 10, {"Aa. Bb.", "Ab."}},
      {"Aa. Dd.", 100, {"Aa.", "Dd."}},
      {"Aaaaaaaaaaaa. Bb.", 5, {"Aaaaaaaaaaaa.", "Bb."}},  // one word is never cut
      // a sentence over the size is cut between words before the grouping
      {"Aa. Bb cc dd ee. Ab.", 8, {"Aa.", "Bb cc dd", "ee. Ab."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_size));
    EXPECT_EQ(async::run(pipeline.semantic_split(c.text, c.max_size)), c.expected);
  }
  EXPECT_EQ(embedder->batches.size(), cases.size());  // one call per text

  // Fewer than two sentences, or no embedder: the recursive split, with no embedder call.
  embedder->batches.clear();
  const std::string single = "one long sentence without a full stop at all";
  EXPECT_EQ(async::run(pipeline.semantic_split(single, 10)),
            IngestPipeline::recursive_split(single, 10));
  EXPECT_TRUE(embedder->batches.empty());
  IngestPipeline plain = bare_pipeline();
  EXPECT_EQ(async::run(plain.semantic_split("Aa. Bb. Cc.", 4)),
            IngestPipeline::recursive_split("Aa. Bb. Cc.", 4));

  embedder->batch_answer = [](const std::vector<std::string>&) {
    return std::vector<std::vector<double>>{{1.0}};
  };
  EXPECT_THROW(async::run(pipeline.semantic_split("Aa. Bb.", 10)), IndexError);
  embedder->batch_answer = [](const std::vector<std::string>&) -> std::vector<std::vector<double>> {
    throw RuntimeError("embedder down");
  };
  EXPECT_THROW(async::run(pipeline.semantic_split("Aa. Bb.", 10)), RuntimeError);
}

TEST(IngestChunkingTest, SemanticChunksWithoutAnEmbedderAreTheRecursiveOnes) {
  IngestPipeline pipeline = bare_pipeline();
  KnowledgeIngestRequest request{
      .documents = {Value{{"id", "a"}, {"content", "One two. Three four five. Six."}},
                    Value{{"id", "b"}, {"content", ""}, {"metadata", Value{{"k", 1}}}}},
      .source_id = "s",
      .chunk_strategy = "semantic",
      .chunk_size = 10,
      .chunk_overlap = 3};
  const auto semantic = async::run(pipeline.semantic_chunk(request));
  request.chunk_strategy = "recursive";
  const auto recursive = IngestPipeline::chunk(request);
  EXPECT_EQ(semantic, recursive);
  EXPECT_EQ(contents(semantic), (Texts{"One two.", "wo. Three four", "our five. Six.", ""}));
  EXPECT_EQ(semantic.back().id, "s:b:3");
  EXPECT_EQ(semantic.back().metadata, (Value{{"k", 1}, {"doc_id", "b"}}));
}

}  // namespace
}  // namespace korvel::runtime::knowledge::pipeline
