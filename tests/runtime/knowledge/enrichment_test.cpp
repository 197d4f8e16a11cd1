#include "korvel/runtime/knowledge/enrichment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeChunk;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::vector<KnowledgeChunk> chunks_of(const std::vector<std::string>& texts) {
  std::vector<KnowledgeChunk> chunks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    chunks.push_back({.id = "c" + std::to_string(i),
                      .content = texts[i],
                      .source_id = "s",
                      .chunk_index = static_cast<std::int64_t>(i)});
  }
  return chunks;
}

TEST(BasicEnrichmentProvider, KeywordsNeedFiveChunksAndAScoreAboveTheFloor) {
  BasicEnrichmentProvider provider;
  // Four chunks build no weights at all.
  auto four = provider.enrich(chunks_of({"zebra common", "common", "common", "common"}));
  for (const auto& chunk : four) EXPECT_TRUE(chunk.keywords.empty());

  // Five chunks: "common" is in all five (0.0870 each), so twice scores 0.1740 and once is dropped;
  // "zebra" is in one (1.3863). Short and all-digit tokens never count.
  auto five = provider.enrich(chunks_of(
      {"zebra common common of 42 2024 abc123 _id", "common", "common", "common", "common"}));
  EXPECT_THAT(five[0].keywords, ElementsAre("zebra", "abc123", "_id", "common"));
  EXPECT_TRUE(five[1].keywords.empty());

  // Six chunks: all-six weight 0.0741 needs three occurrences (0.2223); two give 0.1482.
  auto six =
      provider.enrich(chunks_of({"Data data data", "data data", "data", "data", "data", "data"}));
  EXPECT_THAT(six[0].keywords, ElementsAre("data"));
  EXPECT_TRUE(six[1].keywords.empty());

  // Ties keep first occurrence; exactly five come back.
  auto many =
      provider.enrich(chunks_of({"alpha bravo charlie delta echo foxtrot", "x", "y", "z", "w"}));
  EXPECT_THAT(many[0].keywords, ElementsAre("alpha", "bravo", "charlie", "delta", "echo"));
  EXPECT_TRUE(provider.enrich({}).empty());
}

TEST(BasicEnrichmentProvider, ContentTypesAndEntities) {
  BasicEnrichmentProvider provider;
  const std::pair<std::string, std::string> types[] = {
      {"Data from the survey", "CODE"},
      {"From the survey", "TEXT"},
      {"variables and classes", "TEXT"},
      {"a | b", "TABLE"},
      {"a\tb", "TABLE"},
      {"import os | grep", "CODE"},
      {"", "TEXT"},
  };
  for (const auto& [text, type] : types) {
    SCOPED_TRACE(text);
    EXPECT_EQ(provider.enrich(chunks_of({text}))[0].content_type, type);
  }
  auto entities = [&](const std::string& text) {
    return provider.enrich(chunks_of({text}))[0].entities;
  };
  EXPECT_THAT(entities("We flew to New York City"), UnorderedElementsAre("We", "New York City"));
  EXPECT_TRUE(entities("NASA iPhone McDonald \xC3\x89ric Zo\xC3\xAB").empty());
  EXPECT_THAT(entities("Paris, Paris"), ElementsAre("Paris"));
  EXPECT_THAT(entities("Hello\nWorld"), ElementsAre("Hello\nWorld"));
}

TEST(BasicEnrichmentProvider, LanguageComesFromTheDetector) {
  struct Fixed : LanguageDetector {
    std::string detect(const std::string& text) override { return text == "Hola" ? "es" : ""; }
  };
  auto chunks = chunks_of({"Hola", "x"});
  chunks[0].metadata["k"] = 1;
  auto plain = BasicEnrichmentProvider().enrich(chunks);
  EXPECT_EQ(plain[0].language, "unknown");
  EXPECT_EQ(plain[0].metadata["k"], 1);
  EXPECT_EQ(plain[0].id, "c0");
  auto detected = BasicEnrichmentProvider(std::make_shared<Fixed>()).enrich(chunks);
  EXPECT_EQ(detected[0].language, "es");
  EXPECT_EQ(detected[1].language, "");
}

}  // namespace
}  // namespace korvel::runtime::knowledge
