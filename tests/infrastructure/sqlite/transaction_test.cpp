// Transactions on one connection, whose BEGIN, COMMIT and ROLLBACK statements the connection keeps
// prepared: a transaction that fails to begin, to commit, or begins inside another leaves the
// connection able to run the next one, and one not committed is rolled back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "runtime/knowledge/temp_dir.hpp"

namespace korvel::infrastructure::sqlite {
namespace {

std::int64_t rows(Connection& conn) {
  Statement count(conn, "SELECT count(*) FROM t");
  count.step();
  return count.int64(0);
}

class SqliteTransaction : public ::testing::Test {
 protected:
  SqliteTransaction() {
    conn.exec("PRAGMA journal_mode=WAL");
    conn.exec("CREATE TABLE t (x INTEGER)");
  }
  runtime::knowledge::TempDir dir;
  Connection conn{dir.file("t.db")};
  Connection other{dir.file("t.db")};
};

TEST_F(SqliteTransaction, CommitsWhatItCommitsAndRollsBackTheRest) {
  for (int round = 0; round < 3; ++round) {
    for (const TransactionKind kind : {TransactionKind::deferred, TransactionKind::immediate}) {
      {
        Transaction tx(conn, kind);
        conn.exec("INSERT INTO t VALUES (1)");
      }
      Transaction tx(conn, kind);
      conn.exec("INSERT INTO t VALUES (1)");
      tx.commit();
    }
  }
  EXPECT_EQ(rows(other), 6);
}

TEST_F(SqliteTransaction, ASnapshotOneHoldsItsStoredStateOnceMadeADeferredOneFromItsFirstRead) {
  // Another connection commits a row between the transaction's making and its first read.
  struct Case {
    TransactionKind kind;
    std::int64_t seen;
  };
  for (const Case c : {Case{TransactionKind::deferred, 1}, Case{TransactionKind::snapshot, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    conn.exec("DELETE FROM t");
    Transaction tx(conn, c.kind);
    other.exec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(rows(conn), c.seen);
    tx.commit();
  }
}

TEST_F(SqliteTransaction, ABeginRefusedAsBusyRaisesAndTheNextOneRuns) {
  conn.exec("PRAGMA busy_timeout = 0");
  {
    Transaction theirs(other, TransactionKind::immediate);
    try {
      Transaction tx(conn, TransactionKind::immediate);
      FAIL() << "began beside another writer";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.code(), SQLITE_BUSY);
      EXPECT_STREQ(e.what(), "database is locked");
    }
    other.exec("INSERT INTO t VALUES (1)");
    theirs.commit();
  }
  Transaction tx(conn, TransactionKind::immediate);
  conn.exec("INSERT INTO t VALUES (2)");
  tx.commit();
  EXPECT_EQ(rows(other), 2);
}

TEST_F(SqliteTransaction, ACommitThatFailsLeavesTheTransactionToItsRollback) {
  // A deferred foreign key is checked at the commit, which fails and leaves the transaction open.
  conn.exec("PRAGMA foreign_keys = ON");
  conn.exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  conn.exec("CREATE TABLE c (p INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)");
  for (int round = 0; round < 2; ++round) {
    Transaction tx(conn);
    conn.exec("INSERT INTO t VALUES (1)");
    conn.exec("INSERT INTO c VALUES (1)");
    try {
      tx.commit();
      FAIL() << "committed a row naming no parent";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
  }
  EXPECT_EQ(rows(conn), 0);
  Transaction tx(conn);
  conn.exec("INSERT INTO t VALUES (1)");
  tx.commit();
  EXPECT_EQ(rows(other), 1);
}

TEST_F(SqliteTransaction, ABeginInsideATransactionRaisesAndLeavesTheOuterOne) {
  Transaction outer(conn, TransactionKind::immediate);
  conn.exec("INSERT INTO t VALUES (1)");
  for (const TransactionKind kind : {TransactionKind::deferred, TransactionKind::immediate}) {
    try {
      Transaction inner(conn, kind);
      FAIL() << "began a transaction inside another";
    } catch (const SqliteError& e) {
      EXPECT_STREQ(e.what(), "cannot start a transaction within a transaction");
    }
  }
  outer.commit();
  EXPECT_EQ(rows(other), 1);
}

}  // namespace
}  // namespace korvel::infrastructure::sqlite
