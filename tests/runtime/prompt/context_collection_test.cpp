#include "korvel/runtime/prompt/context.hpp"

#include <gtest/gtest.h>

#include "korvel/context/attributes.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/interfaces/rag/adapter.hpp"
#include "runtime/prompt/runtime_context.hpp"

namespace korvel::runtime::prompt {
namespace {

using test_support::runtime_context;

PromptContext collect(const host::AttributeObject& runtime) {
  return ContextCollector().collect_now(runtime);
}

TEST(ContextCollector, ReadsOnlyAttributesAndLeavesOtherPartsAbsent) {
  // Neither none, an object without attributes, nor keys of plain data count.
  auto bare = runtime_context({{"tools", "t"}, {"safety", "s"}, {"extensions", {{"k", 1}}}});
  for (const auto& runtime : {host::AttributeObject{}, bare}) {
    PromptContext context = collect(runtime);
    EXPECT_EQ(context.runtime, runtime);
    EXPECT_FALSE(context.memory || context.knowledge || context.tools || context.conversation ||
                 context.safety || context.output || context.capability);
    EXPECT_EQ(context.extensions, Value::object());
  }
  EXPECT_EQ(collect(runtime_context({{"capability", "chat"}})).capability, "chat");
}

TEST(ContextCollector, TranslatesAnAssembledContext) {
  context::KnowledgeContext knowledge{
      .documents = {
          {{"chunks",
            {{{"content", "Paris"}, {"score", "0.75"}, {"source_id", ""}, {"document_id", 7}},
             {{"content", "Seine"}, {"score", "high"}},
             host::to_value(interfaces::rag::RetrievalCandidate{
                 .content = "Louvre", .score = 0.5, .source_id = "", .document_id = "doc-9"})}}},
          "not a map",
          {{"title", "no chunks"}},
          {{"chunks", {{{"content", "Eiffel"}, {"score", nullptr}, {"source_id", "s4"}}, 3}}}}};
  memory::MemoryRecord lesson{
      .id = "m1",
      .content = "Cite chunks",
      .metadata = {{"source_type", "note"}, {"outcome", "refused"}},
      .created_at = host::Timestamp::fromisoformat("2024-05-01T12:00:00+00:00"),
      .category = "grounding_failure",
      .source_type = "experience",
      .importance_score = 0.9};
  memory::MemoryRecord plain{
      .id = "m2", .content = "Likes tea", .metadata = {{"source_type", "kept"}}};
  context::AIContext ai{.memory = {.entries = {lesson, plain}},
                        .knowledge = knowledge,
                        .user_input = "Where is the Louvre?"};

  PromptContext context = collect(context::attributes(ai));
  ASSERT_TRUE(context.knowledge);
  const auto& chunks = context.knowledge->chunks;
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0], (KnowledgeChunk{.content = "Paris", .score = 0.75, .source_id = "7"}));
  EXPECT_EQ(chunks[1], (KnowledgeChunk{.content = "Seine", .chunk_index = 1}));
  EXPECT_EQ(
      chunks[2],
      (KnowledgeChunk{.content = "Louvre", .score = 0.5, .source_id = "doc-9", .chunk_index = 2}));
  EXPECT_EQ(chunks[3], (KnowledgeChunk{.content = "Eiffel", .source_id = "s4", .chunk_index = 3}));
  EXPECT_EQ(chunks[4], (KnowledgeChunk{.chunk_index = 4}));
  EXPECT_EQ(context.knowledge->total_chunks, 5);
  EXPECT_EQ(context.knowledge->query, "Where is the Louvre?");
  EXPECT_EQ(context.knowledge->budget, 2000);
  EXPECT_TRUE(context.knowledge->sources.empty());

  ASSERT_TRUE(context.memory);
  EXPECT_EQ(context.memory->total_memories, 2);
  EXPECT_EQ(context.memory->retrieval_method, "memory");
  EXPECT_EQ(context.memory->budget, 2000);
  EXPECT_EQ(context.memory->memories[0],
            (MemoryItem{.content = "Cite chunks",
                        .score = 0.9,
                        .source = "m1",
                        .timestamp = lesson.created_at,
                        .metadata = {{"source_type", "experience"},
                                     {"outcome", "refused"},
                                     {"category", "grounding_failure"}}}));
  // An empty source type leaves the record's own metadata entry in place.
  EXPECT_EQ(context.memory->memories[1].metadata, (Value{{"source_type", "kept"}}));
  EXPECT_FALSE(context.capability);
}

TEST(ContextCollector, EmptySectionsDiffer) {
  PromptContext context = collect(context::attributes(context::AIContext{}));
  EXPECT_FALSE(context.memory);
  ASSERT_TRUE(context.knowledge);
  EXPECT_EQ(context.knowledge->chunks.size(), 0u);
  EXPECT_EQ(context.knowledge->query, "");
}

TEST(ContextCollector, TakesPromptSectionsOverAndKeepsTheirOwnQuery) {
  KnowledgeContext own{.chunks = {{.content = "c"}}, .total_chunks = 9, .query = "own"};
  MemoryContext memory{.memories = {{.content = "m"}}, .total_memories = 4};
  auto runtime = runtime_context({{"user_input", "ignored"}}, attributes(own), attributes(memory));
  PromptContext context = collect(runtime);
  EXPECT_EQ(context.knowledge, own);
  EXPECT_EQ(context.memory, memory);

  own.query = "";
  EXPECT_EQ(collect(runtime_context({{"user_input", "asked"}}, attributes(own))).knowledge->query,
            "asked");
}

TEST(ContextCollector, BadSectionsFailTheCollection) {
  auto entry_with_score = [](Value score) {
    class Entry : public host::AttributeSource {
     public:
      explicit Entry(Value score) : score_(std::move(score)) {}
      std::optional<Value> get(std::string_view name) const override {
        if (name == "importance_score") return score_;
        return std::nullopt;
      }

     private:
      Value score_;
    };
    return std::make_shared<Entry>(std::move(score));
  };
  class Memory : public host::AttributeSource {
   public:
    explicit Memory(host::AttributeObject entry) : entry_(std::move(entry)) {}
    std::optional<Value> get(std::string_view) const override { return std::nullopt; }
    std::optional<std::vector<host::AttributeObject>> objects(
        std::string_view name) const override {
      if (name == "entries") return std::vector<host::AttributeObject>{entry_};
      return std::nullopt;
    }

   private:
    host::AttributeObject entry_;
  };
  EXPECT_THROW(collect(runtime_context(Value::object(), nullptr,
                                       std::make_shared<Memory>(entry_with_score("high")))),
               host::ValueError);
  auto from_text = collect(
      runtime_context(Value::object(), nullptr, std::make_shared<Memory>(entry_with_score("0.9"))));
  EXPECT_EQ(from_text.memory->memories[0].score, 0.9);
  EXPECT_EQ(from_text.memory->memories[0].content, "");

  context::KnowledgeContext not_a_list{.documents = {{{"chunks", nullptr}}}};
  EXPECT_THROW(collect(runtime_context(Value::object(), context::attributes(not_a_list))),
               host::TypeError);
}

}  // namespace
}  // namespace korvel::runtime::prompt
