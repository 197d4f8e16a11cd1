// The SQLite community store on real files: the rows it writes, what a later run and a second
// store on the same file find, writes that fail inside a shared transaction, and closing.
#include "korvel/runtime/knowledge/community/store_sqlite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "temp_dir.hpp"
#include "write_failures.hpp"

namespace korvel::runtime::knowledge::community {
using host::operators::operator<<;
namespace {

using async::run;
using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;
using Communities = std::vector<Community>;

// The ids of the tenant's communities, read through a connection of the test's own.
std::vector<std::string> stored_ids(const std::string& path, const std::string& tenant) {
  Connection peer(path);
  Statement read(peer, "SELECT id FROM communities WHERE tenant = ? ORDER BY id");
  read.bind(1, tenant);
  std::vector<std::string> ids;
  while (read.step()) ids.emplace_back(read.text(0));
  return ids;
}

TEST(SqliteCommunityStoreTest, RowsAreTheFileFormatAndOutliveTheStore) {
  TempDir dir;
  const std::string path = dir.file("communities.db");
  const Community leaf{.id = "c0", .level = 0, .member_entity_ids = {"\u00e9", "a"}};
  const Community top{.id = "c1", .level = 1, .parent_id = "root", .child_ids = {"c0"}};
  {
    SqliteCommunityStore first(path);
    run(first.upsert_community(leaf));
    run(first.upsert_community(top, "acme"));
    run(first.upsert_report(CommunityReport{.community_id = "c0", .title = "T", .rank = 2.5}));
  }
  {
    Connection peer(path);
    Statement rows(peer,
                   "SELECT tenant, id, level, parent_id, members_json, children_json FROM "
                   "communities ORDER BY tenant");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "__default__");
    EXPECT_TRUE(rows.is_null(3));
    EXPECT_EQ(rows.text(4), R"(["a", "\u00e9"])");
    EXPECT_EQ(rows.text(5), "[]");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "acme");
    EXPECT_EQ(rows.text(3), "root");
    EXPECT_EQ(rows.text(5), R"(["c0"])");
    // An integer rank written by another program reads back as a real.
    peer.exec("INSERT INTO reports VALUES ('acme', 'c1', 1, 'Top', 'S', 3)");
  }

  // A store on the existing file keeps its rows; a second one beside it sees its writes.
  SqliteCommunityStore reopened(path);
  SqliteCommunityStore beside(path);
  EXPECT_EQ(run(reopened.all_communities()), (Communities{leaf}));
  EXPECT_EQ(run(reopened.community_by_id("c1", "acme")), top);
  EXPECT_EQ(run(reopened.report("c0"))->rank, 2.5);
  EXPECT_EQ(run(reopened.report("c1", "acme")),
            (CommunityReport{
                .community_id = "c1", .level = 1, .title = "Top", .summary = "S", .rank = 3.0}));
  run(beside.upsert_community(Community{.id = "c2", .level = 0}));
  EXPECT_EQ(run(reopened.communities(0)).size(), 2u);

  // Private databases share nothing.
  SqliteCommunityStore one;
  SqliteCommunityStore other;
  run(one.upsert_community(leaf));
  EXPECT_TRUE(run(other.all_communities()).empty());
}

TEST(SqliteCommunityStoreTest, StoredIdSetsThatAreNoTextListsFailTheRead) {
  TempDir dir;
  const std::string path = dir.file("communities.db");
  SqliteCommunityStore store(path);
  struct Case {
    const char* members_json;
    bool decodes;  // JSON, but not a list of texts
  };
  for (const Case& c :
       {Case{"not json", false}, Case{R"({"a": 1})", true}, Case{R"(["a", 1])", true}}) {
    SCOPED_TRACE(c.members_json);
    Connection peer(path);
    Statement put(peer, "INSERT OR REPLACE INTO communities VALUES ('t', 'bad', 0, NULL, ?, '[]')");
    put.bind(1, c.members_json);
    put.step();
    if (c.decodes) {
      EXPECT_THROW(run(store.community_by_id("bad", "t")), ValueError);
    } else {
      EXPECT_THROW(run(store.all_communities("t")), host::JsonDecodeError);
    }
  }
}

TEST(SqliteCommunityStoreTest, AFailedWriteIsUndoneWholeAndNoLaterCommitKeepsPartOfIt) {
  TempDir dir;
  const std::string path = dir.file("communities.db");
  SqliteCommunityStore store(path);
  for (const char* id : {"a", "b"}) {
    run(store.upsert_community(Community{.id = id, .level = 0}, "t"));
    run(store.upsert_report(CommunityReport{.community_id = id}, "t"));
  }
  // The reports of "t" refuse deletion, so `clear` fails after its first deletion has run.
  Connection(path).exec(
      "CREATE TRIGGER keep BEFORE DELETE ON reports WHEN OLD.tenant = 't' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END;"
      "CREATE TRIGGER refuse BEFORE INSERT ON communities WHEN NEW.id = 'refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(run(store.clear("t")), SqliteError);
  run(store.upsert_community(Community{.id = "later", .level = 0}, "u"));  // commits

  // Issued together, the writes share one transaction; the failing ones fail alone.
  std::vector<async::Task<void>> writes;
  writes.push_back(store.upsert_community(Community{.id = "x", .level = 0}, "u"));
  writes.push_back(store.clear("t"));
  writes.push_back(store.upsert_community(Community{.id = "refused", .level = 0}, "u"));
  writes.push_back(store.upsert_report(CommunityReport{.community_id = "x"}, "u"));
  EXPECT_EQ(run(failures(std::move(writes))), (std::vector<bool>{false, true, true, false}));

  store.close();
  EXPECT_EQ(stored_ids(path, "t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored_ids(path, "u"), (std::vector<std::string>{"later", "x"}));
  EXPECT_TRUE(run(store.report("b", "t")).has_value());
  EXPECT_TRUE(run(store.report("x", "u")).has_value());
}

TEST(SqliteCommunityStoreTest, CloseWaitsForTheRunningWriteAndAnyLaterOperationReopens) {
  TempDir dir;
  const std::string path = dir.file("communities.db");
  SqliteCommunityStore store(path);
  // A peer holds the file locked, so the write's body waits in SQLite's busy wait until the peer
  // lets go; close, called meanwhile, waits for that body instead of closing under it.
  Connection peer(path);
  peer.exec("BEGIN EXCLUSIVE");
  std::thread release([&peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.exec("COMMIT");
  });
  run([&]() -> async::Task<void> {
    auto write = async::spawn(store.upsert_community(Community{.id = "late", .level = 0}));
    co_await async::sleep(100);
    store.close();
    store.close();
    co_await write;
    EXPECT_EQ(co_await store.all_communities(), (Communities{{.id = "late", .level = 0}}));
  }());
  release.join();

  // A private database starts again empty, its tables created anew.
  SqliteCommunityStore private_db;
  run(private_db.upsert_community(Community{.id = "gone", .level = 0}));
  private_db.close();
  EXPECT_TRUE(run(private_db.all_communities()).empty());
  EXPECT_EQ(run(private_db.report("gone")), std::nullopt);
  run(private_db.upsert_community(Community{.id = "kept", .level = 0}));
  EXPECT_EQ(run(private_db.community_by_id("kept")), (Community{.id = "kept", .level = 0}));
}

TEST(SqliteCommunityStoreTest, UnusableFilesFailWithTheDatabaseError) {
  TempDir dir;
  EXPECT_THROW(SqliteCommunityStore(dir.file("missing/communities.db")), SqliteError);
  { std::ofstream(dir.file("text.db")) << "this is not a database, only some text to read"; }
  EXPECT_THROW(SqliteCommunityStore(dir.file("text.db")), SqliteError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::community
