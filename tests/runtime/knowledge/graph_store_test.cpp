#include <gtest/gtest.h>

#include <memory>

#include "graph_store_fixtures.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge {
namespace {

using Ids = std::vector<std::string>;
using Neighbors = std::vector<Neighbor>;

TEST(GraphFunctionsTest, NormalisationWalkAndScoring) {
  for (const auto& [name, id] :
       std::vector<std::pair<std::string, std::string>>{{"  New\tYork  CITY ", "new york city"},
                                                        {"ACME  Corp", "acme corp"},
                                                        {" acme corp", "acme corp"},
                                                        {"ÉCLAIR\u00a0Straße", "éclair straße"},
                                                        {" \t ", ""},
                                                        {"", ""}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(normalize_entity(name), id);
  }

  const Adjacency adj = {{"a", {{"b", 0.8}, {"c", 0.5}}}, {"b", {{"d", 0.5}}}, {"c", {{"d", 1.0}}}};
  EXPECT_EQ(bfs_neighbors(adj, "a", 2),
            (Neighbors{{"b", 1, 0.4}, {"c", 1, 0.25}, {"d", 2, 0.1}}));  // first path, not best
  EXPECT_EQ(bfs_neighbors(adj, "a", 1), (Neighbors{{"b", 1, 0.4}, {"c", 1, 0.25}}));
  EXPECT_TRUE(bfs_neighbors(adj, "a", 0).empty());
  EXPECT_TRUE(bfs_neighbors(adj, "zz", 3).empty());
  EXPECT_THROW(bfs_neighbors(adj, "a", -1), ValueError);
  const Adjacency cycle = {
      {"a", {{"b", 1.0}, {"b", 9.0}}}, {"b", {{"a", 1.0}, {"z", 0.0}}}, {"z", {{"y", 3.0}}}};
  EXPECT_EQ(bfs_neighbors(cycle, "a", 5), (Neighbors{{"b", 1, 0.5}, {"z", 2, 0.0}, {"y", 3, 0.0}}));

  Membership membership;
  membership.insert_or_assign("e1", Ids{"c1", "c2"});
  membership.insert_or_assign("e2", Ids{"c2"});
  const Weights scores =
      aggregate_chunk_scores(membership, {{"e1", 0.5}, {"e2", 0.25}, {"e3", 1.0}});
  EXPECT_EQ(scores, (Weights{{"c1", 0.5}, {"c2", 0.75}}));
  EXPECT_TRUE(aggregate_chunk_scores(membership, {}).empty());
}

template <class Fixture>
class GraphStoreContractTest : public ::testing::Test {
 protected:
  Fixture fixture;
  GraphStore& store() { return fixture.store(); }
  template <class T>
  T run(async::Task<T> task) {
    return async::run(std::move(task));
  }
  void run(async::Task<void> task) { async::run(std::move(task)); }
};

TYPED_TEST_SUITE_P(GraphStoreContractTest);

TYPED_TEST_P(GraphStoreContractTest, FirstWriteFixesNameAndType) {
  GraphStore& g = this->store();
  EXPECT_EQ(this->run(g.upsert_entity("  Blue   River ", "PERSON")), "blue river");
  EXPECT_EQ(this->run(g.upsert_entity("blue river", "ORG")), "blue river");
  EXPECT_EQ(this->run(g.upsert_entity("Solo")), "solo");
  EXPECT_EQ(this->run(g.upsert_entity("SOLO", "PLACE")), "solo");
  EXPECT_EQ(this->fixture.entity("blue river", std::nullopt),
            (Entity{"blue river", "Blue   River", "PERSON"}));
  EXPECT_EQ(this->fixture.entity("solo", std::nullopt), (Entity{"solo", "Solo", "UNKNOWN"}));
  EXPECT_EQ(this->run(g.upsert_entity("   ", "X", "__default__")), "");  // tenant never read
  EXPECT_EQ(this->run(g.resolve_entities({"Blue River", "blue  river ", "Nobody", "", "solo"})),
            (Ids{"blue river", "solo"}));
  EXPECT_EQ(this->run(g.entity_ids()), (Ids{"blue river", "solo"}));
}

TYPED_TEST_P(GraphStoreContractTest, TenantsAreSeparate) {
  GraphStore& g = this->store();
  for (const std::optional<std::string>& tenant :
       {std::optional<std::string>{}, std::optional<std::string>{"t1"},
        std::optional<std::string>{""}, std::optional<std::string>{std::string("a\0b", 3)}}) {
    this->run(g.upsert_entity("Same", tenant.value_or("none"), tenant));
  }
  this->run(g.upsert_relation("same", "other", "R", 1.0, "t1"));
  this->run(g.upsert_entity("Other", "UNKNOWN", "t1"));
  EXPECT_EQ(this->fixture.entity("same", "").type, "");
  EXPECT_EQ(this->fixture.entity("same", std::string("a\0b", 3)).type, std::string("a\0b", 3));
  EXPECT_EQ(this->run(g.neighbors("same", 1, "t1")), (Neighbors{{"other", 1, 0.5}}));
  EXPECT_TRUE(this->run(g.neighbors("same", 1, std::nullopt)).empty());
  EXPECT_TRUE(this->run(g.neighbors("same", 1, std::string("a", 1))).empty());
  EXPECT_TRUE(this->run(g.export_edges(std::nullopt)).empty());
  EXPECT_EQ(this->run(g.entity_ids("t1")), (Ids{"other", "same"}));
  EXPECT_THROW(this->run(g.entity_ids("__default__")), ValueError);
  EXPECT_THROW(this->run(g.upsert_relation("a", "b", "R", 1.0, "__default__")), ValueError);
  EXPECT_THROW(this->run(g.neighbors("a", -1, std::nullopt)), ValueError);
}

TYPED_TEST_P(GraphStoreContractTest, WeightsAddAndTheWalkMultiplies) {
  GraphStore& g = this->store();
  for (const char* name : {"a", "b", "c", "d"}) this->run(g.upsert_entity(name));
  this->run(g.upsert_relation("a", "c", "NEAR", 0.5));
  this->run(g.upsert_relation("b", "a", "KNOWS", 1.0));
  this->run(g.upsert_relation("a", "b", "KNOWS", 1.0));
  this->run(g.upsert_relation("a", "b", "KNOWS", 2.5));
  this->run(g.upsert_relation("a", "b", "WORKS_WITH", 2.0));
  this->run(g.upsert_relation("b", "d", "KNOWS", 0.2));
  this->run(g.upsert_relation("c", "d", "KNOWS", 1.0));
  this->run(g.upsert_relation("x", "a", "KNOWS", 1.0));  // x is no entity: stored all the same
  const std::vector<Edge> edges = this->run(g.export_edges());
  EXPECT_EQ(edges, (std::vector<Edge>{{"a", "c", 0.5},
                                      {"a", "b", 5.5},
                                      {"b", "a", 1.0},
                                      {"b", "d", 0.2},
                                      {"c", "d", 1.0},
                                      {"x", "a", 1.0}}));
  // From a: c (0.5 × 0.5), b (3.5 × 0.5; the later WORKS_WITH edge is not taken), then d
  // through c, the first path found.
  EXPECT_EQ(this->run(g.neighbors("a", 2)),
            (Neighbors{{"c", 1, 0.25}, {"b", 1, 1.75}, {"d", 2, 0.125}}));
  EXPECT_TRUE(this->run(g.neighbors("x", 2)).empty());  // no stored entity
  EXPECT_TRUE(this->run(g.neighbors("A", 2)).empty());  // ids are looked up as passed
}

TYPED_TEST_P(GraphStoreContractTest, MembershipScoresChunks) {
  GraphStore& g = this->store();
  this->run(g.add_membership("e1", "c1"));
  this->run(g.add_membership("e1", "c2"));
  this->run(g.add_membership("e1", "c2"));
  this->run(g.add_membership("e2", "c2"));
  this->run(g.add_membership("e2", "c9", "other"));
  Weights scores = this->run(g.chunks_for_entities({{"e1", 0.5}, {"e2", 0.25}, {"e3", 1.0}}));
  EXPECT_EQ(scores.size(), 2u);
  EXPECT_EQ(*scores.get("c1"), 0.5);
  EXPECT_EQ(*scores.get("c2"), 0.75);
  EXPECT_TRUE(this->run(g.chunks_for_entities({})).empty());
  EXPECT_TRUE(this->run(g.resolve_entities({"e1"})).empty());
}

REGISTER_TYPED_TEST_SUITE_P(GraphStoreContractTest, FirstWriteFixesNameAndType, TenantsAreSeparate,
                            WeightsAddAndTheWalkMultiplies, MembershipScoresChunks);
INSTANTIATE_TYPED_TEST_SUITE_P(Stores, GraphStoreContractTest, GraphStoreFixtures);

}  // namespace
}  // namespace korvel::runtime::knowledge
