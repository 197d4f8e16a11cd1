#include <gtest/gtest.h>

#include <map>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/parent_document.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;
using Texts = std::vector<std::string>;

Texts contents(const std::vector<KnowledgeChunk>& chunks) {
  Texts out;
  for (const auto& chunk : chunks) out.push_back(chunk.content);
  return out;
}

TEST(SplitIntoChildrenTest, WindowsCoverEveryCharacter) {
  const KnowledgeChunk parent{.id = "doc-7",
                              .content = "abcdefghij",
                              .source_id = "s",
                              .source_title = "T",
                              .chunk_index = 9};
  struct Case {
    std::int64_t size, overlap;
    Texts expected;
  };
  for (const Case& c :
       {Case{4, 2, {"abcd", "cdef", "efgh", "ghij", "ij"}}, Case{4, 0, {"abcd", "efgh", "ij"}},
        Case{4, 3, {"abcd", "bcde", "cdef", "defg", "efgh", "fghi", "ghij", "hij", "ij", "j"}},
        Case{20, 0, {"abcdefghij"}}}) {
    SCOPED_TRACE(::testing::Message() << c.size << "/" << c.overlap);
    const auto children = split_into_children({parent}, c.size, c.overlap);
    EXPECT_EQ(contents(children), c.expected);
    EXPECT_EQ(children.back().id, "doc-7:child:" + std::to_string(c.expected.size() - 1));
    EXPECT_EQ(children.back().chunk_index, static_cast<std::int64_t>(c.expected.size() - 1));
    EXPECT_EQ(children.back().source_title, "T");
  }
  // Code points, not bytes; an empty parent yields nothing and numbering restarts per parent.
  const auto multi =
      split_into_children({{.id = "e", .content = ""}, {.id = "u", .content = "äöüßé"}}, 2);
  EXPECT_EQ(contents(multi), (Texts{"äö", "üß", "é"}));
  EXPECT_EQ(multi[0].id, "u:child:0");

  for (const auto& [size, overlap] :
       std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {4, 4}, {4, 9}, {4, -2}}) {
    SCOPED_TRACE(::testing::Message() << size << "/" << overlap);
    EXPECT_THROW(split_into_children({parent}, size, overlap), ValueError);
  }
}

TEST(SplitIntoChildrenTest, ChildrenNameTheirParent) {
  const KnowledgeChunk parent{
      .id = "p1",
      .content = "abc",
      .metadata = Value{{"lang", "en"}, {"parent_id", "x"}, {"is_parent", true}}};
  const auto plain = split_into_children({parent}, 10);
  EXPECT_EQ(plain[0].metadata, (Value{{"lang", "en"}, {"parent_id", "p1"}, {"is_parent", true}}));
  const auto keyed = split_into_children({parent}, 10, 0, "pid");
  EXPECT_EQ(keyed[0].metadata,
            (Value{{"lang", "en"}, {"parent_id", "x"}, {"is_parent", true}, {"pid", "p1"}}));
}

class ChildLeg : public KnowledgeRetriever {
 public:
  std::string name() const override { return "children"; }
  std::vector<RetrievalCandidate> answer;

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string, std::optional<std::vector<double>>, std::vector<contracts::KnowledgeSource>,
      std::int64_t, double, std::optional<Value>, std::optional<std::string>) override {
    co_return answer;
  }
};

RetrievalCandidate child(const std::string& id, const std::string& parent, double score) {
  KnowledgeChunk chunk{.id = id};
  if (!parent.empty() || id == "empty") chunk.metadata["parent_id"] = parent;
  RetrievalCandidate candidate{
      .chunk = contracts::share_chunk(std::move(chunk)), .score = score, .strategy = "hybrid"};
  candidate.source.id = "src-" + id;
  candidate.breakdown.insert_or_assign(id, score);
  return candidate;
}

TEST(ParentDocumentRetrieverTest, LiftsChildrenToParentsOnce) {
  auto leg = std::make_shared<ChildLeg>();
  leg->answer = {child("c1", "p1", 0.9),  child("c2", "", 0.8),   child("c3", "p1", 0.95),
                 child("c4", "p2", 0.7),  child("c5", "p3", 0.6), child("c6", "p3", 0.5),
                 child("c7", "p1", 0.95), child("empty", "", 0.4)};
  std::map<std::string, int> fetches;
  std::vector<std::optional<std::string>> tenants;
  ParentDocumentRetriever lifted(
      leg,
      [&](std::string id,
          std::optional<std::string> tenant) -> async::Task<std::optional<KnowledgeChunk>> {
        ++fetches[id];
        tenants.push_back(tenant);
        if (id == "p3") co_return std::nullopt;
        co_return KnowledgeChunk{.id = id, .content = "parent " + id};
      });
  const auto run = [&](std::int64_t max_chunks) {
    return async::run(lifted.retrieve("q", std::nullopt, {}, max_chunks, 0, std::nullopt, "acme"));
  };
  const auto found = run(10);
  Texts ids;
  for (const auto& candidate : found) ids.push_back(candidate.chunk->id);
  EXPECT_EQ(ids, (Texts{"p1", "c2", "p2", "c5", "c6", "empty"}));
  EXPECT_EQ(found[0].score, 0.95);
  EXPECT_EQ(found[0].chunk->score, 0.95);
  EXPECT_EQ(found[0].breakdown.keys(), Texts{"c3"});  // c7's equal score changed nothing
  EXPECT_EQ(found[0].source.id, "src-c1");
  EXPECT_EQ(found[0].strategy, "parent_document");
  EXPECT_EQ(found[1].strategy, "hybrid");
  EXPECT_EQ(fetches, (std::map<std::string, int>{{"p1", 1}, {"p2", 1}, {"p3", 2}}));
  EXPECT_EQ(tenants.front(), "acme");
  ASSERT_EQ(run(2).size(), 2u);
  EXPECT_EQ(run(2)[1].chunk->id, "c2");

  ParentDocumentRetriever failing(
      leg,
      [](std::string, std::optional<std::string>) -> async::Task<std::optional<KnowledgeChunk>> {
        throw RuntimeError("store down");
        co_return std::nullopt;
      });
  EXPECT_THROW(async::run(failing.retrieve("q", std::nullopt, {}, 5, 0, std::nullopt, "acme")),
               RuntimeError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
