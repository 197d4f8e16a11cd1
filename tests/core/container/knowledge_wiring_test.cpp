#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/async/async.hpp"
#include "korvel/core/container/builders.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/community/store_sqlite.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "support/log_records.hpp"
#include "support/scripted_embedder.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::core {
namespace {

namespace kn = runtime::knowledge;

class ScratchDir {
 public:
  ScratchDir()
      : path_(std::filesystem::temp_directory_path() / ("korvel-container-kn-" + host::uuid4())) {
    std::filesystem::create_directories(path_ / "data");
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

Value knowledge_config(Value options) { return Value{{"knowledge", {{"options", options}}}}; }

kn::pipeline::KnowledgeIngestRequest one_document(std::string text) {
  return {.documents = {Value{{"id", "d"}, {"content", std::move(text)}}}, .source_id = "s"};
}

TEST(ContainerKnowledge, CommunityDatabasesAreNamedAfterTheGraphFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data/graph.db", "data/graph_communities.db"},
      {"graph.sqlite3", "graph_communities.sqlite3"},
      {"/var/lib/kg/graph", "/var/lib/kg/graph_communities"},
      {"archive.tar.gz", "archive.tar_communities.gz"},
      {".graph", ".graph_communities"},
      {"data/", "data_communities"},
      {":memory:", ":memory:_communities"},
      {"graph.", "graph._communities"}};
  for (const auto& [graph, communities] : cases) {
    SCOPED_TRACE(graph);
    EXPECT_EQ(derive_community_db_path(graph), communities);
  }
  EXPECT_THROW(derive_community_db_path("/"), host::ValueError);
}

TEST(ContainerKnowledge, WithoutAKnowledgeSectionEverythingLivesInMemory) {
  for (const Value& config :
       {Value::object(), Value{{"knowledge", nullptr}}, knowledge_config(Value::object()),
        knowledge_config(Value{{"graph_db_path", ""}})}) {
    SCOPED_TRACE(config.dump());
    Container container;
    container.config().load(config);
    EXPECT_NE(std::dynamic_pointer_cast<kn::InMemoryGraphStore>(
                  container.get<kn::GraphStore>("doc_graph_store")),
              nullptr);
    auto communities = container.get<kn::community::CommunityStore>("community_store");
    EXPECT_NE(std::dynamic_pointer_cast<kn::community::InMemoryCommunityStore>(communities),
              nullptr);
    EXPECT_EQ(container.get<kn::community::CommunityStore>("community_store"), communities);
    auto runtime = container.get<kn::KnowledgeRuntime>("knowledge_runtime");
    EXPECT_NE(std::dynamic_pointer_cast<kn::InMemoryContentStore>(runtime->content_store()),
              nullptr);
    const auto* policy = std::get_if<kn::policies::RetrievalPolicy>(&runtime->retrieval_policy());
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(*policy, kn::policies::RETRIEVAL_POLICY_DEFAULT);
  }
}

TEST(ContainerKnowledge, AGraphPathPutsGraphAndCommunitiesInSqliteFilesTheRuntimeShares) {
  ScratchDir dir;
  const std::string graph_path = dir / "data/graph.db";
  Container container;
  container.config().load(knowledge_config(Value{{"graph_db_path", graph_path}}));
  auto model = std::make_shared<test_support::ScriptedProvider>();
  model->replies = {std::string(R"({"entities": [{"name": "Ann"}], "relations": []})")};
  container.set_knowledge_objects({.graph_provider = model});

  auto graph = container.get<kn::GraphStore>("doc_graph_store");
  ASSERT_NE(std::dynamic_pointer_cast<kn::SqliteGraphStore>(graph), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<kn::community::SqliteCommunityStore>(
                container.get<kn::community::CommunityStore>("community_store")),
            nullptr);
  EXPECT_TRUE(std::filesystem::exists(graph_path));
  EXPECT_TRUE(std::filesystem::exists(dir / "data/graph_communities.db"));

  auto runtime = container.get<kn::KnowledgeRuntime>("knowledge_runtime");
  async::run(runtime->ingest(one_document("Ann pours the tea.")));
  EXPECT_EQ(model->prompts.size(), 1u);
  EXPECT_EQ(async::run(graph->entity_ids()).size(), 1u);  // the extraction reached this store
}

TEST(ContainerKnowledge, RegisteredServicesCountUntilTheRuntimeIsFirstBuilt) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "registered before first use" : "registered after");
    Container container;
    auto vectors = std::make_shared<kn::InMemoryVectorStore>();
    auto embedder = std::make_shared<test_support::ScriptedEmbedder>();
    auto register_services = [&] {
      container.register_factory<kn::VectorStore>([vectors] { return vectors; });
      container.register_factory<embedding::EmbeddingProvider>([embedder] { return embedder; });
    };
    if (before) register_services();
    auto runtime = container.get<kn::KnowledgeRuntime>("knowledge_runtime");
    if (!before) register_services();
    async::run(runtime->ingest(one_document("Tea is a drink.")));
    EXPECT_EQ(async::run(vectors->all(std::nullopt)).size(), before ? 1u : 0u);
    EXPECT_EQ(embedder->batches.size(), before ? 1u : 0u);
  }
}

TEST(ContainerKnowledge, OptionsAreCheckedByKeyBeforeAnythingIsOpened) {
  ScratchDir dir;
  const std::string records = dir / "records.db";
  struct Case {
    Value options;
    std::string message;
  };
  const std::vector<Case> refused = {
      {Value{{"incremental", "maybe"}, {"incremental_sqlite_path", records}},
       "config.knowledge.options['incremental'] must be a flag"},
      {Value{{"enable_cross_encoder", "ture"}},
       "config.knowledge.options['enable_cross_encoder'] must be a flag"},
      {Value{{"graph_provider", "sk-secret-key"}},
       "config.knowledge.options['graph_provider'] cannot hold an object; hand it over as "
       "KnowledgeObjects::graph_provider through Container::set_knowledge_objects"},
      {Value{{"child_chunk_size", "ten"}},
       "config.knowledge.options['child_chunk_size'] must be an integer, got str"},
      {Value{{"incremental", true}, {"incremental_sqlite_path", 5}, {"cache_provider", 1}},
       "config.knowledge.options['cache_provider'] cannot hold an object; hand it over as "
       "KnowledgeObjects::cache_provider through Container::set_knowledge_objects"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.options.dump());
    Container container;
    container.config().load(knowledge_config(c.options));
    try {
      container.get<kn::KnowledgeRuntime>("knowledge_runtime");
      ADD_FAILURE() << "built";
    } catch (const host::Exception& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_EQ(message.find("sk-secret"), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(records));

  Container incremental;
  incremental.config().load(knowledge_config(
      Value{{"incremental", "yes"}, {"incremental_sqlite_path", records}, {"cache_ttl", 30}}));
  incremental.get<kn::KnowledgeRuntime>("knowledge_runtime");
  EXPECT_TRUE(std::filesystem::exists(records));

  Container misconfigured;
  misconfigured.config().load(Value{{"knowledge", {{"options", "graph.db"}}}});
  EXPECT_THROW(misconfigured.get<kn::GraphStore>("doc_graph_store"), host::TypeError);
}

// A key the runtime does not read, and a record path without "incremental", would look as if
// they took effect: each is named once per process; read keys are not.
TEST(ContainerKnowledge, OptionsNothingReadsAreNamedOncePerProcess) {
  logging::LogCapture capture;
  for (int container_number = 0; container_number < 2; ++container_number) {
    Container container;
    container.config().load(knowledge_config(Value{{"incremantal", true},
                                                   {"incremental_sqlite_path", "/tmp/never.db"},
                                                   {"child_chunk_size", 200}}));
    container.get<kn::KnowledgeRuntime>("knowledge_runtime");
  }
  const auto warnings = korvel::test_support::messages_from(capture, "korvel.core.container");
  ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with(
      "config.knowledge.options['incremantal'] is read by NOTHING \u2014 the knowledge runtime "
      "reads ['cache_provider', "))
      << warnings[0];
  EXPECT_NE(warnings[0].find("did you mean 'incremental'?"), std::string::npos) << warnings[0];
  EXPECT_TRUE(
      warnings[1].starts_with("config.knowledge.options['incremental_sqlite_path'] is set but "
                              "config.knowledge.options['incremental'] is not"))
      << warnings[1];
  EXPECT_FALSE(std::filesystem::exists("/tmp/never.db"));

  Container incremental;
  incremental.config().load(
      knowledge_config(Value{{"incremental", true}, {"incremental_sqlite_path", ":memory:"}}));
  incremental.get<kn::KnowledgeRuntime>("knowledge_runtime");
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.core.container").size(), 2u);
}

}  // namespace
}  // namespace korvel::core
