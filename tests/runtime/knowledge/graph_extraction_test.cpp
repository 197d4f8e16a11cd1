#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/graph_extraction.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::knowledge {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Triples = std::vector<std::tuple<std::string, std::string, std::string>>;

TEST(GraphExtractionTest, ParsesTheReplyObject) {
  const GraphFragment fragment = parse_graph_reply(R"( {
      "entities": [{"name": " Blue River ", "type": "PLACE"}, {"name": "Ann"}, {"name": "  "},
                   "stray", {"name": 42, "type": ""}, {"name": null, "type": ["x"]}],
      "relations": [{"source": "Ann", "target": "Blue River"}, {"source": "Ann", "target": ""},
                    {"source": 1.5, "target": true, "type": "SEES"}, 7],
      "other": 1} )",
                                                   "c1");
  EXPECT_EQ(
      fragment.entities,
      (Pairs{
          {"Blue River", "PLACE"}, {"Ann", "UNKNOWN"}, {"42", "UNKNOWN"}, {"null", R"(["x"])"}}));
  EXPECT_EQ(fragment.memberships,
            (Pairs{{"Blue River", "c1"}, {"Ann", "c1"}, {"42", "c1"}, {"null", "c1"}}));
  EXPECT_EQ(fragment.relations,
            (Triples{{"Ann", "Blue River", "related"}, {"1.5", "true", "SEES"}}));

  for (const char* reply : {"[1, 2]", "\"text\"", "null", R"({"entities": {"name": "x"}})"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(parse_graph_reply(reply, "c"), GraphFragment{});
  }
  for (const char* reply : {"```json\n{\"entities\": []}\n```", "Sure! {\"entities\": []}", "",
                            "{\"entities\": [] } trailing"}) {
    SCOPED_TRACE(reply);
    EXPECT_THROW(parse_graph_reply(reply, "c"), ValueError);
  }
  EXPECT_THROW(parse_graph_reply(std::string(100, '[') + std::string(100, ']'), "c"), ValueError);
}

TEST(GraphExtractionTest, StoresFragmentsAndSurvivesBadReplies) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {
      std::string(R"({"entities": [{"name": "Ann", "type": "PERSON"}, {"name": "Blue River"}],
                      "relations": [{"source": "ann", "target": "Bob", "type": "KNOWS"},
                                    {"source": "Ann", "target": "Blue  River", "type": "NEAR"}]})"),
      std::nullopt,  // the model fails
      std::string("```json {} ```"),
      std::string(R"({"relations": [{"source": "Bob", "target": "Ann", "type": "KNOWS"}]})")};
  GraphExtractor extractor(provider);
  InMemoryGraphStore graph;
  const std::vector<contracts::KnowledgeChunk> chunks = {
      {.id = "c1", .content = "Ann {walks} by the Blue River."},
      {.id = "c2"},
      {.id = "c3"},
      {.id = "c4"}};
  EXPECT_EQ(async::run(extractor.extract_and_store(chunks, graph, "acme")), 1);
  EXPECT_NE(provider->prompts[0].find("Return ONLY valid JSON: {\"entities\":[{\"name\""),
            std::string::npos);
  EXPECT_TRUE(provider->prompts[0].ends_with("\n\nText:\nAnn {walks} by the Blue River."));
  EXPECT_EQ(graph.stored_entity("ann", "acme")->type, "PERSON");
  EXPECT_EQ(graph.stored_entity("bob", "acme")->type, "UNKNOWN");  // a relation end, upserted
  EXPECT_EQ(
      async::run(graph.export_edges("acme")),
      (std::vector<Edge>{{"ann", "bob", 1.0}, {"ann", "blue river", 1.0}, {"bob", "ann", 1.0}}));
  EXPECT_EQ(async::run(graph.chunks_for_entities({{"blue river", 1.0}, {"bob", 1.0}}, "acme")),
            (Weights{{"c1", 1.0}}));
  EXPECT_TRUE(async::run(graph.entity_ids(std::nullopt)).empty());
}

}  // namespace
}  // namespace korvel::runtime::knowledge
