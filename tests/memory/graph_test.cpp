#include "korvel/memory/graph.hpp"

#include <gtest/gtest.h>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/contradiction.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

// "b1 c2 c1": each hop's id followed by its depth.
std::string hops(const Value& list) {
  std::string out;
  for (const Value& hop : list) {
    if (!out.empty()) out += ' ';
    out += hop["id"].get<std::string>() + std::to_string(hop["depth"].get<int>());
  }
  return out;
}

TEST(MemoryGraph, TraverseOrder) {
  MemoryGraph graph;
  graph.create("a", "b", "related_to");
  graph.create("b", "c", "related_to");
  graph.create("a", "c", "related_to");
  graph.create("p", "q", "supports");
  graph.create("p", "q", "related_to");
  graph.create("x", "y", "related_to");
  graph.create("y", "x", "related_to");
  struct Case {
    std::string start;
    std::optional<std::string> relationship;
    std::int64_t depth;
    std::string expected;
  };
  for (const Case& c : {Case{"a", {}, 2, "b1 c2 c1"}, Case{"a", {}, 3, "b1 c2"},
                        Case{"p", {}, 1, "q1 q1"}, Case{"p", "supports", 1, "q1"},
                        Case{"p", "", 1, "q1 q1"}, Case{"x", {}, 2, "y1"}, Case{"x", {}, 0, ""}}) {
    SCOPED_TRACE(c.start + std::to_string(c.depth));
    EXPECT_EQ(hops(async::run(graph.traverse(c.start, c.relationship, c.depth))), c.expected);
  }
  EXPECT_EQ(async::run(graph.find_related(MemoryRecord{.id = "a"})),
            async::run(graph.traverse("a", std::nullopt, 2)));

  // A long chain is walked without recursion.
  MemoryGraph chain;
  for (int i = 0; i < 100000; ++i) chain.create(std::to_string(i), std::to_string(i + 1), "next");
  EXPECT_EQ(async::run(chain.traverse("0", std::nullopt, 200000)).size(), 100000u);
}

TEST(MemoryGraph, EdgesCountsDeletionAndTenants) {
  MemoryGraph graph;
  Value properties{{"weight", 1}};
  graph.create("a", "b", "related_to", properties, "t1");
  properties["weight"] = 2;  // stored edges keep their own copy
  graph.create("c", "a", "supports", Value(), "t1");
  graph.create("a", "b", "related_to");
  EXPECT_THROW(graph.create("a", "b", "x", Value(), "__default__"), ValueError);
  EXPECT_EQ(graph.node_count(), 6);
  EXPECT_EQ(graph.edge_count(), 3);

  EXPECT_EQ(async::run(graph.get_relationships("a", "both", "t1")),
            (Value{{{"source", "a"},
                    {"target", "b"},
                    {"relationship", "related_to"},
                    {"properties", {{"weight", 1}}}},
                   {{"source", "c"},
                    {"target", "a"},
                    {"relationship", "supports"},
                    {"properties", Value::object()}}}));
  EXPECT_EQ(async::run(graph.get_relationships("a", "sideways", "t1")), Value::array());
  EXPECT_EQ(async::run(graph.get_relationships("a", "outgoing", "t2")), Value::array());

  graph.create("a", "b", "supports", Value(), "t1");
  graph.create("a", "b", "", Value(), "t1");
  EXPECT_TRUE(graph.delete_relationship("a", "b", "", "t1"));
  EXPECT_TRUE(graph.delete_relationship("a", "b", "supports", "t1"));
  EXPECT_EQ(async::run(graph.get_relationships("a", "outgoing", "t1")).size(), 1u);
  EXPECT_TRUE(graph.delete_relationship("a", "b", std::nullopt, "t1"));
  EXPECT_FALSE(graph.delete_relationship("a", "b", std::nullopt, "t1"));
  EXPECT_EQ(graph.node_count(), 6);
  EXPECT_EQ(graph.edge_count(), 2);
}

async::Task<std::vector<RecordRef>> slow_records(int* calls, std::string tenant) {
  ++*calls;
  co_await async::sleep(50);
  if (tenant == "broken") throw RuntimeError("backend down");
  MemoryRecord a{.id = "a", .tenant = tenant};
  a.related_to = {"b", "c", "b"};
  a.supports = {"c"};
  MemoryRecord gone{.id = "g", .tenant = tenant, .related_to = {"z"}, .is_deleted = true};
  MemoryRecord other{.id = "o", .tenant = "elsewhere", .related_to = {"z"}};
  co_return std::vector<RecordRef>{std::make_shared<MemoryRecord>(a),
                                   std::make_shared<MemoryRecord>(gone),
                                   std::make_shared<MemoryRecord>(other)};
}

async::Task<std::pair<Value, Value>> two_first_reads(MemoryGraph& graph) {
  auto [first, second] = co_await async::gather(graph.get_relationships("a", "outgoing", "t1"),
                                                graph.traverse("a", std::nullopt, 1, "t1"));
  co_return std::pair{first, second};
}

TEST(MemoryGraph, RehydratesOncePerTenant) {
  int calls = 0;
  MemoryGraph graph([&calls](std::string tenant) { return slow_records(&calls, tenant); });
  graph.create("a", "b", "related_to", Value(), "t1");  // stored before the first read
  const auto [first, second] =
      async::run(two_first_reads(graph), async::LoopOptions{.virtual_time = true});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hops(second), "b1 c1 c1");
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(async::run(graph.ensure_rehydrated("t1")), 0);
  EXPECT_EQ(async::run(graph.ensure_rehydrated()), 0);
  EXPECT_THROW(async::run(graph.ensure_rehydrated("__default__")), ValueError);
  EXPECT_EQ(calls, 1);

  const logging::LogCapture capture;
  graph.create("k", "l", "related_to", Value(), "broken");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(async::run(graph.get_relationships("k", "outgoing", "broken"),
                         async::LoopOptions{.virtual_time = true})
                  .size(),
              1u);
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(test_support::messages_from(capture, "korvel.memory.graph").size(), 2u);

  MemoryGraph plain;
  EXPECT_EQ(async::run(plain.ensure_rehydrated("__default__")), 0);
  MemoryRecord twice{.id = "r", .tenant = "t1"};
  twice.derived_from = {"d", "d"};
  plain.store_record_relationships(twice);
  EXPECT_EQ(plain.edge_count(), 2);
  EXPECT_EQ(plain.rehydrate({std::make_shared<MemoryRecord>(twice)}, "t1"), 0);
}

TEST(MemoryGraph, Contradictions) {
  set_negation_vocabulary({});
  MemoryGraph graph;
  graph.create("m", "x", "contradicts");
  const MemoryRecord record{.id = "m", .content = "tea is hot", .embedding = std::vector{1.0, 0.0}};
  const MemoryRecord other{.id = "y", .content = "tea is warm", .embedding = std::vector{1.0, 0.1}};
  const Value found = async::run(graph.detect_contradictions(record, {record, other}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0],
            (Value{{"type", "explicit"}, {"source", "m"}, {"target", "x"}, {"confidence", 1.0}}));
  EXPECT_EQ(found[1]["type"], "content_based");
  EXPECT_EQ(found[1]["target"], "y");
  EXPECT_EQ(found[1]["opposition"], false);
  EXPECT_EQ(found[1]["shared_words"], (Value{"is", "tea"}));
}

}  // namespace
}  // namespace korvel::memory
