#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge/context/context.hpp"
#include "korvel/runtime/knowledge/context/session.hpp"

namespace korvel::runtime::knowledge::context {
namespace {

using contracts::KnowledgeChunk;
using contracts::KnowledgeRetrievalResult;
using Texts = std::vector<std::string>;

KnowledgeChunk chunk_of(const std::string& id, std::size_t characters,
                        const std::string& source = "s", bool cited = false) {
  KnowledgeChunk chunk{.id = id,
                       .content = std::string(characters, 'x'),
                       .source_id = source,
                       .source_title = "T-" + source,
                       .chunk_index = 2,
                       .score = 0.5,
                       .metadata = {{"k", id}}};
  if (cited)
    chunk.citation = contracts::Citation{
        .source_id = source, .source_title = "Cited", .chunk_index = 2, .format = "apa"};
  return chunk;
}

KnowledgeRetrievalResult result_of(std::vector<KnowledgeChunk> chunks) {
  return {.chunks = std::move(chunks),
          .query = "tea",
          .strategy_used = "hybrid",
          .reranker_used = "rrf"};
}

KnowledgeContextOutput build(const KnowledgeRetrievalResult& result, std::int64_t budget,
                             std::shared_ptr<KnowledgeSession> session = nullptr) {
  DefaultKnowledgeContextBuilder builder;
  return async::run(builder.build(result, "footnote", budget, std::move(session)));
}

TEST(KnowledgeContextBuilderTest, StopsAtTheFirstChunkThatDoesNotFit) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::int64_t budget;
    std::size_t taken;
    std::int64_t tokens;
  };
  const std::vector<Case> cases{
      {{40, 60}, 25, 2, 25},           // exactly the budget fits
      {{400, 4000, 40}, 150, 1, 100},  // the packager would also take the third
      {{0}, 1, 1, 1},                  // empty content costs 1
      {{0}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::vector<KnowledgeChunk> chunks;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      chunks.push_back(chunk_of("c" + std::to_string(i), c.sizes[i]));
    }
    const auto output = build(result_of(chunks), c.budget);
    EXPECT_EQ(output.documents.size(), c.taken);
    EXPECT_EQ(output.total_tokens, c.tokens);
  }
}

TEST(KnowledgeContextBuilderTest, DocumentsCitationsSourcesAndSession) {
  const auto session = std::make_shared<KnowledgeSession>("conv");
  const auto output = build(result_of({chunk_of("a", 8, "s1", true), chunk_of("b", 8, "s1"),
                                       chunk_of("c", 8, "s2", true)}),
                            100, session);
  ASSERT_EQ(output.documents.size(), 3u);
  EXPECT_EQ(output.documents[0], (Value{{"id", "a"},
                                        {"content", "xxxxxxxx"},
                                        {"source_id", "s1"},
                                        {"source_title", "T-s1"},
                                        {"chunk_index", 2},
                                        {"score", 0.5},
                                        {"metadata", {{"k", "a"}}}}));
  ASSERT_EQ(output.citations.size(), 2u);  // b carries none
  EXPECT_EQ(output.citations[1], (Value{{"source_id", "s2"},
                                        {"source_title", "Cited"},
                                        {"chunk_index", 2},
                                        {"format", "footnote"}}));
  EXPECT_EQ(output.sources_used, (Texts{"s1", "s2"}));
  EXPECT_EQ(output.metadata,
            (Value{{"strategy_used", "hybrid"}, {"reranker_used", "rrf"}, {"query", "tea"}}));
  EXPECT_EQ(output.metadata.begin().key(), "strategy_used");

  ASSERT_EQ(session->history().size(), 1u);
  const auto& entry = *session->history()[0];
  EXPECT_EQ(entry.chunk_ids, (Texts{"a", "b", "c"}));
  EXPECT_EQ(entry.sources, (Texts{"s1", "s2"}));
  EXPECT_EQ(entry.strategy, "hybrid");
  EXPECT_EQ(entry.tokens_used, output.total_tokens);

  // A budget of 0 still tracks one retrieval, empty.
  build(result_of({chunk_of("d", 8)}), 0, session);
  EXPECT_EQ(session->state().total_retrievals, 2);
  EXPECT_TRUE(session->history()[1]->chunk_ids.empty());
  EXPECT_EQ(session->history()[1]->tokens_used, 0);
}

struct CountingBuilder : DefaultKnowledgeContextBuilder {
  std::int64_t estimate_tokens(std::span<const KnowledgeChunk> chunks) const override {
    return static_cast<std::int64_t>(chunks.size()) * 10;
  }
};

TEST(KnowledgeContextBuilderTest, ADerivedEstimateBudgets) {
  CountingBuilder builder;
  const auto output = async::run(builder.build(
      result_of({chunk_of("a", 0), chunk_of("b", 0), chunk_of("c", 0)}), "inline", 25));
  EXPECT_EQ(output.documents.size(), 2u);
  EXPECT_EQ(output.total_tokens, 20);
}

TEST(KnowledgeSessionTest, TracksTotalsAndExclusion) {
  KnowledgeSession session("s", {.max_tokens = 4000});
  EXPECT_EQ(session.remaining_tokens(), 4000);
  EXPECT_EQ(async::run(session.get_context_summary()),
            (Value{{"session_id", "s"},
                   {"total_tokens_used", 0},
                   {"total_retrievals", 0},
                   {"shown_chunks", 0},
                   {"accepted_chunks", 0},
                   {"rejected_chunks", 0},
                   {"visited_sources", Value::array()}}));
  const KnowledgeSessionState& state = session.state();
  async::run(session.track_retrieval("q1", {"c1", "c2"}, {"doc"}, "hybrid", 1500));
  async::run(session.track_retrieval("q2", {"c1"}, {"doc", "faq"}, "keyword", 1500));
  EXPECT_EQ(session.remaining_tokens(), 1000);
  async::run(session.track_retrieval("q3", {}, {}, "keyword", 1500));
  EXPECT_EQ(state.total_tokens_used, 4500);  // the reference shows later changes
  EXPECT_EQ(session.remaining_tokens(), 0);  // floored, not -500

  async::run(session.mark_accepted({"c1", "only-accepted", "both"}));
  async::run(session.mark_rejected({"only-rejected", "both"}));
  struct Case {
    std::string id;
    bool shown;
    bool excluded;
  };
  for (const auto& c : std::vector<Case>{{"c1", true, true},
                                         {"only-accepted", false, false},
                                         {"only-rejected", false, true},
                                         {"both", false, true},
                                         {"never", false, false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(session.was_shown(c.id), c.shown);
    EXPECT_EQ(session.should_exclude(c.id), c.excluded);
  }
  const Value summary = async::run(session.get_context_summary());
  EXPECT_EQ(summary["total_retrievals"], 3);
  EXPECT_EQ(summary["shown_chunks"], 2);
  EXPECT_EQ(summary["accepted_chunks"], 3);
  EXPECT_EQ(summary["rejected_chunks"], 2);
  EXPECT_EQ(summary["visited_sources"], (Value{"doc", "faq"}));

  auto history = session.history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_FALSE(history[0]->timestamp.is_aware());  // naive UTC
  EXPECT_FALSE(history[0]->accepted.has_value());
  history[0]->accepted = true;  // entries are shared, the list is not
  history.clear();
  ASSERT_EQ(session.history().size(), 3u);
  EXPECT_EQ(session.history()[0]->accepted, true);
}

TEST(KnowledgeSessionTest, InMemoryManagerBindsAndUnbinds) {
  InMemoryKnowledgeSessionManager sessions;
  EXPECT_EQ(async::run(sessions.get("a")), nullptr);
  auto first = async::run(sessions.create("a", {.conversation_id = "conv", .max_tokens = 10}));
  EXPECT_EQ(async::run(sessions.get("a")), first);
  EXPECT_EQ(first->conversation_id(), "conv");
  EXPECT_EQ(first->max_tokens(), 10);
  auto second = async::run(sessions.create("a"));
  EXPECT_EQ(async::run(sessions.get("a")), second);
  async::run(first->track_retrieval("q", {"c"}, {}, "s", 3));  // the replaced one keeps working
  EXPECT_EQ(first->remaining_tokens(), 7);
  async::run(sessions.close("unknown"));
  async::run(sessions.close("a"));
  EXPECT_EQ(async::run(sessions.get("a")), nullptr);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::context
