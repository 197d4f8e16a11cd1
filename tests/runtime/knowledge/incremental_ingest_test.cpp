// Incremental ingestion end to end: whatever the remembered hashes say, a successful ingest
// leaves every chunk of its request stored, live and searchable.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge.hpp"
#include "runtime/knowledge/in_memory_storage.hpp"
#include "runtime/knowledge/temp_dir.hpp"

namespace korvel::runtime::knowledge {
namespace {

using Texts = std::vector<std::string>;

// What the container builds for `incremental: true` with `incremental_sqlite_path`: a durable
// record manager on `records_file` beside stores that live in memory.
std::unique_ptr<KnowledgeRuntime> runtime_on(const std::string& records_file) {
  return std::make_unique<KnowledgeRuntime>(KnowledgeRuntimeOptions{
      .storage_registry = test::in_memory_storage(),
      .record_manager = std::make_shared<SQLiteRecordManager>(records_file)});
}

KnowledgeIngestRequest request_for(const std::string& source_id, const std::string& content) {
  return {.documents = {Value{{"id", "d"}, {"content", content}}}, .source_id = source_id};
}

Texts keyword_hits(KnowledgeRuntime& runtime, const std::string& query) {
  Texts ids;
  for (const auto& chunk : async::run(runtime.search(query, {.strategy = "keyword"}))) {
    ids.push_back(chunk.id);
  }
  return ids;
}

TEST(IncrementalIngest, EveryRoadToUnchangedRecordsStillStoresTheChunks) {
  struct Road {
    const char* name;
    // What happens between the first ingest and the second one of the same source.
    std::function<void(std::unique_ptr<KnowledgeRuntime>&, const std::string&)> between;
    bool records_forgotten;  // the delete itself clears the remembered hashes
  };
  const Road roads[] = {
      {"restart on the same record file",
       [](auto& runtime, const std::string& file) {
         runtime.reset();
         runtime = runtime_on(file);
       },
       false},
      {"delete_source",
       [](auto& runtime, const std::string&) {
         ASSERT_TRUE(async::run(runtime->delete_source("birds")));
       },
       true},
      {"delete by chunk id",
       [](auto& runtime, const std::string&) {
         auto deleted = async::run(runtime->delete_({.chunk_ids = Texts{"birds:d:0"}}));
         ASSERT_EQ(deleted.deleted_count, 1);
       },
       true},
      {"update of the chunk's text",
       [](auto& runtime, const std::string&) {
         auto updated = async::run(runtime->update(
             {.chunk_id = "birds:d:0", .content = "Otters float on kelp.", .version = 1}));
         ASSERT_EQ(updated.version, 2);
       },
       false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    TempDir dir;
    const std::string file = dir.file("records.db");
    const KnowledgeIngestRequest request = request_for("birds", "Penguins toboggan.");
    auto runtime = runtime_on(file);
    ASSERT_EQ(async::run(runtime->ingest(request)).status, "success");
    road.between(runtime, file);
    if (road.records_forgotten) {
      EXPECT_TRUE(async::run(SQLiteRecordManager(file).list_keys("birds")).empty());
    }
    const auto again = async::run(runtime->ingest(request));
    EXPECT_EQ(again.status, "success");
    EXPECT_EQ(again.chunks_created, 1);
    EXPECT_EQ(keyword_hits(*runtime, "penguins"), Texts{"birds:d:0"});
    EXPECT_TRUE(keyword_hits(*runtime, "otters").empty());
  }
}

// One animal per document, so a keyword search finds exactly its document.
const Texts kAnimals = {"penguin", "walrus", "otter", "heron", "bison", "lynx",
                        "ibis",    "tapir",  "gecko", "koala", "okapi", "quokka"};

// Ingests one document per source on `records_file`, writing one byte to `acks` after each
// acknowledged ingest; never returns.
[[noreturn]] void ingest_one_by_one(const std::string& records_file, int acks) {
  auto runtime = runtime_on(records_file);
  for (const std::string& animal : kAnimals) {
    const auto result =
        async::run(runtime->ingest(request_for(animal, "The " + animal + " swims.")));
    if (result.status != "success" || write(acks, "+", 1) != 1) _exit(1);
  }
  _exit(0);
}

TEST(IncrementalIngest, AProcessKilledMidCorpusLosesNothingOnReingest) {
  TempDir dir;
  const std::string file = dir.file("records.db");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    ingest_one_by_one(file, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  // Killed once some ingests were acknowledged, while it goes on ingesting.
  std::size_t acknowledged = 0;
  char ack = 0;
  while (acknowledged < 5 && read(pipe_fds[0], &ack, 1) == 1) ++acknowledged;
  kill(child, SIGKILL);
  while (read(pipe_fds[0], &ack, 1) == 1) ++acknowledged;
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(acknowledged >= 5, true) << "the child failed before it was killed";

  auto runtime = runtime_on(file);
  for (const std::string& animal : kAnimals) {
    const auto result =
        async::run(runtime->ingest(request_for(animal, "The " + animal + " swims.")));
    EXPECT_EQ(result.status, "success") << animal;
    EXPECT_EQ(result.chunks_created, 1) << animal;
  }
  for (const std::string& animal : kAnimals) {
    EXPECT_EQ(keyword_hits(*runtime, animal), Texts{animal + ":d:0"}) << animal;
  }
}

}  // namespace
}  // namespace korvel::runtime::knowledge
