// The SQLite graph store on real files: what a later run and a second store on the same file find,
// namespaces holding NUL, writes that fail inside a shared transaction, and closing.
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graph_store_fixtures.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "support/statement_trace.hpp"
#include "write_failures.hpp"

namespace korvel::runtime::knowledge {
namespace {

using async::run;
using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;
using Ids = std::vector<std::string>;
using Neighbors = std::vector<Neighbor>;

TEST(SqliteGraphStoreTest, RowsOutliveTheStoreAndAreSharedBetweenStoresOnOneFile) {
  TempDir dir;
  const std::string path = dir.file("graph.db");
  {
    SqliteGraphStore first(path);
    run(first.upsert_entity("River", "PLACE", "acme"));
    run(first.upsert_entity("Town", "PLACE", "acme"));
    run(first.upsert_relation("river", "town", "FLOWS", 0.5, "acme"));
    run(first.add_membership("town", "c1", "acme"));
  }
  SqliteGraphStore reopened(path);
  SqliteGraphStore beside(path);
  EXPECT_EQ(run(reopened.entity_ids("acme")), (Ids{"river", "town"}));
  EXPECT_EQ(run(reopened.neighbors("river", 1, "acme")), (Neighbors{{"town", 1, 0.25}}));

  // Writes of both stores, issued together, all land; each store reads the other's.
  run([&]() -> async::Task<void> {
    std::vector<async::Task<void>> writes;
    for (int i = 0; i < 50; ++i) {
      SqliteGraphStore& store = i % 2 == 0 ? reopened : beside;
      writes.push_back(store.upsert_relation("river", "town", "FLOWS", 1.0, "acme"));
      writes.push_back(store.add_membership("town", "c" + std::to_string(i), "acme"));
    }
    const std::vector<bool> failed = co_await failures(std::move(writes));
    EXPECT_EQ(std::count(failed.begin(), failed.end(), true), 0);
  }());
  EXPECT_EQ(run(beside.export_edges("acme")), (std::vector<Edge>{{"river", "town", 50.5}}));
  EXPECT_EQ(run(reopened.chunks_for_entities({{"town", 1.0}}, "acme")).size(), 50u);
  EXPECT_EQ(run(beside.upsert_entity("RIVER", "OTHER", "acme")), "river");
  EXPECT_EQ(run(reopened.resolve_entities({"river", "Sea"}, "acme")), (Ids{"river"}));

  Connection peer(path);
  Statement type(peer, "SELECT type FROM entities WHERE tenant = 'acme' AND id = 'river'");
  ASSERT_TRUE(type.step());
  EXPECT_EQ(type.text(0), "PLACE");
}

TEST(SqliteGraphStoreTest, NamespacesHoldingNulStayApart) {
  TempDir dir;
  SqliteGraphStore store(dir.file("graph.db"));
  const std::vector<std::string> tenants = {std::string("a\0b", 3), std::string("a\0c", 3), "a"};
  for (std::size_t i = 0; i < tenants.size(); ++i) {
    const std::string& t = tenants[i];
    const std::string hub = std::string("hub\0", 4) + std::to_string(i);
    run(store.upsert_entity("Start", "T" + std::to_string(i), t));
    run(store.upsert_entity(hub, "HUB", t));
    run(store.upsert_relation("start", hub, std::string("R\0", 2), 1.0 + i, t));
    run(store.add_membership(hub, std::string("chunk\0", 6) + t, t));
  }
  for (std::size_t i = 0; i < tenants.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& t = tenants[i];
    const std::string hub = std::string("hub\0", 4) + std::to_string(i);
    EXPECT_EQ(run(store.entity_ids(t)), (Ids{hub, "start"}));
    EXPECT_EQ(run(store.neighbors("start", 1, t)), (Neighbors{{hub, 1, 0.5 * (1.0 + i)}}));
    EXPECT_EQ(run(store.export_edges(t)), (std::vector<Edge>{{"start", hub, 1.0 + i}}));
    const Weights scores = run(store.chunks_for_entities({{hub, 1.0}}, t));
    EXPECT_EQ(scores.keys(), (Ids{std::string("chunk\0", 6) + t}));
  }
}

TEST(SqliteGraphStoreTest, AFailedWriteIsUndoneAloneAndARolledBackBatchKeepsNothing) {
  TempDir dir;
  const std::string path = dir.file("graph.db");
  SqliteGraphStore store(path);
  Connection(path).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON relations WHEN NEW.type = 'REFUSED' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER undo BEFORE INSERT ON relations WHEN NEW.type = 'UNDONE' "
      "BEGIN SELECT RAISE(ROLLBACK, 'undone'); END");
  // Issued together, the five share one transaction; the refused one fails alone.
  auto batch = [&](const std::string& bad) {
    std::vector<async::Task<void>> writes;
    for (const std::string& type : {std::string("R1"), bad, std::string("R2")}) {
      writes.push_back(store.upsert_relation("a", "b", type, 1.0));
    }
    writes.push_back(store.add_membership("a", "c-" + bad));
    writes.push_back(store.upsert_relation("a", "c", "R3", 1.0));
    return failures(std::move(writes));
  };
  EXPECT_EQ(run(batch("REFUSED")), (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(run(store.export_edges()), (std::vector<Edge>{{"a", "b", 2.0}, {"a", "c", 1.0}}));

  // One write that rolls the whole transaction back fails every write beside it: none is kept,
  // and the connection is left outside any transaction for the next write.
  EXPECT_EQ(run(batch("UNDONE")), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(run(store.export_edges()), (std::vector<Edge>{{"a", "b", 2.0}, {"a", "c", 1.0}}));
  EXPECT_EQ(run(store.chunks_for_entities({{"a", 1.0}})).keys(), (Ids{"c-REFUSED"}));
  run(store.upsert_relation("a", "b", "R1", 1.0));
  store.close();
  EXPECT_EQ(run(store.export_edges()), (std::vector<Edge>{{"a", "b", 3.0}, {"a", "c", 1.0}}));
}

TEST(SqliteGraphStoreTest, CloseWaitsForTheRunningWriteAndAnyLaterOperationReopens) {
  TempDir dir;
  const std::string path = dir.file("graph.db");
  SqliteGraphStore store(path);
  // A peer holds the file locked, so the write's body waits in SQLite's busy wait until the peer
  // lets go; close, called meanwhile, waits for that body instead of closing under it.
  Connection peer(path);
  peer.exec("BEGIN EXCLUSIVE");
  std::thread release([&peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.exec("COMMIT");
  });
  run([&]() -> async::Task<void> {
    auto write = async::spawn(store.upsert_entity("Late", "X"));
    co_await async::sleep(100);
    store.close();
    store.close();
    EXPECT_EQ(co_await write, "late");
    EXPECT_EQ(co_await store.entity_ids(), (Ids{"late"}));
  }());
  release.join();

  // A private database starts again empty, tables included.
  SqliteGraphStore private_db;
  run(private_db.upsert_entity("Gone"));
  private_db.close();
  EXPECT_TRUE(run(private_db.entity_ids()).empty());
  run(private_db.upsert_entity("Kept"));
  EXPECT_EQ(run(private_db.entity_ids()), (Ids{"kept"}));
}

// A read of several statements answers one stored state: another connection's commit between two
// of them is either not seen at all or seen whole. The reader is parked at its second statement
// while a second connection commits one transaction without waiting for locks; the read answers
// the state before it (the commit was refused) or the state after it.
TEST(SqliteGraphStoreTest, AReadOfSeveralStatementsAnswersOneStoredState) {
  struct Case {
    const char* name;
    const char* parked_at;  // the read's statement, parked at its second run
    const char* commit;     // the other connection's transaction
    std::function<async::Task<std::string>(SqliteGraphStore&)> read;
  };
  auto shown = [](const Neighbors& found) {
    std::string text;
    for (const Neighbor& n : found) text += n.id + " " + std::to_string(n.weight) + ";";
    return text;
  };
  const std::vector<Case> cases{
      {"neighbors", "FROM relations WHERE tenant=? AND source_id IN",
       "UPDATE relations SET weight = weight + 1 WHERE source_id='a' AND target_id='b';"
       "INSERT INTO entities(tenant,id,name) SELECT tenant,'c','c' FROM entities WHERE id='a';"
       "INSERT INTO relations(tenant,source_id,target_id,type) "
       "SELECT tenant,'b','c','R' FROM entities WHERE id='a';",
       [&](SqliteGraphStore& graph) -> async::Task<std::string> {
         co_return shown(co_await graph.neighbors("a", 2));
       }},
      {"chunks_for_entities", "FROM membership WHERE tenant=? AND entity_id=?",
       "INSERT INTO membership(tenant,entity_id,chunk_id) SELECT tenant,'a','c3' FROM entities "
       "WHERE id='a';"
       "INSERT INTO membership(tenant,entity_id,chunk_id) SELECT tenant,'b','c3' FROM entities "
       "WHERE id='a';",
       [](SqliteGraphStore& graph) -> async::Task<std::string> {
         std::string text;
         for (const auto& [chunk, score] :
              co_await graph.chunks_for_entities({{"a", 1.0}, {"b", 1.0}})) {
           text += chunk + " " + std::to_string(score) + ";";
         }
         co_return text;
       }},
      {"resolve_entities", "SELECT 1 FROM entities WHERE tenant=? AND id=?",
       "INSERT INTO entities(tenant,id,name) SELECT tenant,'x','x' FROM entities WHERE id='a';"
       "INSERT INTO entities(tenant,id,name) SELECT tenant,'y','y' FROM entities WHERE id='a';",
       [](SqliteGraphStore& graph) -> async::Task<std::string> {
         std::string text;
         for (const std::string& id : co_await graph.resolve_entities({"x", "y"})) text += id + ";";
         co_return text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("graph.db");
    std::atomic<bool> armed{false};
    std::atomic<int> runs{0};
    int commit_rc = -1;
    test_support::StatementTrace trace([&](const std::string& sql) {
      if (!armed || sql.find(c.parked_at) == std::string::npos || ++runs != 2) return;
      sqlite3* other = nullptr;
      sqlite3_open(path.c_str(), &other);  // no busy timeout: refused at once when locked out
      const std::string transaction = std::string("BEGIN IMMEDIATE;") + c.commit + "COMMIT;";
      commit_rc = sqlite3_exec(other, transaction.c_str(), nullptr, nullptr, nullptr);
      if (commit_rc != SQLITE_OK) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    });
    SqliteGraphStore graph(path);
    run([&]() -> async::Task<void> {
      co_await graph.upsert_entity("a");
      co_await graph.upsert_entity("b");
      co_await graph.upsert_relation("a", "b", "R", 1.0);
      co_await graph.add_membership("a", "c1");
      co_await graph.add_membership("b", "c2");
    }());
    const std::string before = run(c.read(graph));
    armed = true;
    const std::string during = run(c.read(graph));
    armed = false;
    const std::string after = run(c.read(graph));
    ASSERT_EQ(runs.load(), 2);
    EXPECT_TRUE(during == before || during == after)
        << "answered " << during << " stored before " << before << " after " << after;
    // Refused only while the read held its state, committed whole otherwise.
    EXPECT_EQ(after == before, commit_rc != SQLITE_OK) << commit_rc;
  }
}

TEST(SqliteGraphStoreTest, UnusableFilesFailWithTheDatabaseError) {
  TempDir dir;
  EXPECT_THROW(SqliteGraphStore(dir.file("missing/graph.db")), SqliteError);
  { std::ofstream(dir.file("text.db")) << "this is not a database, only some text to read"; }
  EXPECT_THROW(SqliteGraphStore(dir.file("text.db")), SqliteError);

  // A file that cannot be opened again after `close` fails every write queued for it, not only
  // the one whose turn opened it.
  std::filesystem::create_directories(dir.file("sub"));
  SqliteGraphStore store(dir.file("sub/graph.db"));
  store.close();
  std::filesystem::remove_all(dir.file("sub"));
  std::vector<async::Task<void>> writes;
  writes.push_back(store.upsert_relation("a", "b", "R"));
  writes.push_back(store.add_membership("a", "c1"));
  writes.push_back(store.upsert_relation("b", "c", "R"));
  EXPECT_EQ(run(failures(std::move(writes))), (std::vector<bool>{true, true, true}));
  EXPECT_THROW(run(store.entity_ids()), SqliteError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
