#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"
#include "temp_dir.hpp"

namespace korvel::runtime::knowledge {
using host::operators::operator<<;
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::SqliteError;
using infrastructure::sqlite::Statement;
using Keys = std::vector<std::string>;

TEST(IncrementalTest, ContentHashIsSha256HexOfTheUtf8Bytes) {
  const std::string hash = content_hash("hello");
  EXPECT_EQ(hash, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(content_hash("hello"), hash);
  EXPECT_NE(content_hash("hellp"), hash);
  EXPECT_EQ(content_hash("\u00e9"),  // over its two UTF-8 bytes
            "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(IncrementalTest, DiffSplitsKeysInTheirMapsOrder) {
  struct Case {
    const char* name;
    RecordMap fresh;
    RecordMap stored;
    IncrementalPlan plan;
  };
  const std::vector<Case> cases = {
      {"mixed",
       {{"a", "h1"}, {"b", "h2"}, {"c", "h3"}},
       {{"b", "h2"}, {"c", "h9"}, {"d", "h4"}},
       {.to_index = {"a", "c"}, .to_delete = {"d"}, .unchanged = {"b"}}},
      {"nothing stored", {{"z", "1"}, {"a", "2"}}, {}, {.to_index = {"z", "a"}}},
      {"nothing new", {}, {{"y", "1"}, {"b", "2"}}, {.to_delete = {"y", "b"}}},
      {"both empty", {}, {}, {}},
      {"hash compared exactly", {{"k", "H"}}, {{"k", "h"}}, {.to_index = {"k"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diff_records(c.fresh, c.stored), c.plan);
  }
}

// The SQLite manager on a database file of its own.
class SqliteFileRecordManager : private TempDir, public SQLiteRecordManager {
 public:
  SqliteFileRecordManager() : SQLiteRecordManager(file("records.db")) {}
};

template <class Manager>
class RecordManagerTest : public ::testing::Test {
 protected:
  Manager manager_;
};

using Managers = ::testing::Types<InMemoryRecordManager, SqliteFileRecordManager>;
TYPED_TEST_SUITE(RecordManagerTest, Managers);

TYPED_TEST(RecordManagerTest, ReplacesCopiesOfItsMaps) {
  RecordManager& records = this->manager_;
  EXPECT_TRUE(async::run(records.list_keys("s1")).empty());

  RecordMap given{{"k2", "h2"}, {"k1", "h1"}, {"k3", "h3"}};
  async::run(records.set_keys("s1", given));
  given.insert_or_assign("extra", "x");
  RecordMap listed = async::run(records.list_keys("s1"));
  EXPECT_EQ(listed.keys(), (Keys{"k2", "k1", "k3"}));
  EXPECT_EQ(*listed.get("k1"), "h1");
  listed.erase("k1");
  EXPECT_EQ(async::run(records.list_keys("s1")).size(), 3u);

  async::run(records.set_keys("s1", RecordMap{{"k3", "h3"}}));
  EXPECT_EQ(async::run(records.list_keys("s1")), (RecordMap{{"k3", "h3"}}));
  async::run(records.set_keys("s1", RecordMap{}));
  EXPECT_TRUE(async::run(records.list_keys("s1")).empty());

  // A source id alone, the same id under a tenant (NUL inside), and the tenant alone.
  const std::vector<std::string> spaces = {"src", scoped_key("acme", "src"), "acme"};
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    async::run(records.set_keys(spaces[i], RecordMap{{"k", std::to_string(i)}}));
  }
  async::run(records.delete_namespace(spaces[1]));
  async::run(records.delete_namespace("never-written"));
  EXPECT_EQ(async::run(records.list_keys(spaces[0])), (RecordMap{{"k", "0"}}));
  EXPECT_TRUE(async::run(records.list_keys(spaces[1])).empty());
  EXPECT_EQ(async::run(records.list_keys(spaces[2])), (RecordMap{{"k", "2"}}));
}

// The rows of one namespace, in rowid order, read through a connection of the test's own.
RecordMap stored_rows(const std::string& path, const std::string& namespace_) {
  Connection peer(path);
  Statement read(
      peer, "SELECT key, hash FROM knowledge_index_records WHERE namespace = ? ORDER BY rowid");
  read.bind(1, namespace_);
  RecordMap rows;
  while (read.step()) rows.insert_or_assign(std::string(read.text(0)), std::string(read.text(1)));
  return rows;
}

TEST(SqliteRecordManagerTest, CommittedMapsOutliveTheManagerWholeNamespacesIncluded) {
  TempDir dir;
  const std::string path = dir.file("records.db");
  const std::string scoped = scoped_key("acme", "src");  // NUL inside
  const RecordMap map{{"s:d:1", "h1"}, {"s:d:0", "h0"}};
  {
    SQLiteRecordManager first(path);
    async::run(first.set_keys(scoped, map));
    async::run(first.set_keys("acme", RecordMap{{"other", "h"}}));
  }
  EXPECT_EQ(stored_rows(path, scoped), map);
  SQLiteRecordManager reopened(path);  // creating the table again disturbs nothing
  EXPECT_EQ(async::run(reopened.list_keys(scoped)).keys(), (Keys{"s:d:1", "s:d:0"}));
  EXPECT_EQ(async::run(reopened.list_keys("acme")), (RecordMap{{"other", "h"}}));

  // Private databases share nothing.
  SQLiteRecordManager one;
  SQLiteRecordManager other;
  async::run(one.set_keys("s", map));
  EXPECT_TRUE(async::run(other.list_keys("s")).empty());

  EXPECT_THROW(SQLiteRecordManager(dir.file("missing/records.db")), SqliteError);
}

TEST(SqliteRecordManagerTest, AFailedReplacementIsRolledBackAndNoLaterCommitKeepsPartOfIt) {
  TempDir dir;
  const std::string path = dir.file("records.db");
  SQLiteRecordManager manager(path);
  const RecordMap before{{"k1", "old1"}, {"k2", "old2"}, {"k3", "old3"}};
  async::run(manager.set_keys("src", before));
  // The fifth insert of a replacement fails, after its deletion and four inserts have run.
  Connection(path).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON knowledge_index_records WHEN NEW.key = 'k5' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  RecordMap after;
  for (int i = 1; i <= 8; ++i) after.insert_or_assign("k" + std::to_string(i), "new");
  EXPECT_THROW(async::run(manager.set_keys("src", after)), SqliteError);
  EXPECT_EQ(async::run(manager.list_keys("src")), before);

  // Later commits on the same connection keep only their own work.
  async::run(manager.set_keys("other", RecordMap{{"k", "h"}}));
  async::run(manager.delete_namespace("third"));
  EXPECT_EQ(stored_rows(path, "src"), before);
  EXPECT_EQ(async::run(SQLiteRecordManager(path).list_keys("src")), before);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
