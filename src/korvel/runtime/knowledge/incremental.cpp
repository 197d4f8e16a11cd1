#include "korvel/runtime/knowledge/incremental.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "korvel/host/ids.hpp"
#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"

namespace korvel::runtime::knowledge {
namespace {

using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;
using infrastructure::sqlite::Transaction;
using infrastructure::sqlite::TransactionKind;

constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS knowledge_index_records (namespace TEXT NOT NULL, key TEXT NOT "
    "NULL, hash TEXT NOT NULL, PRIMARY KEY (namespace, key))"};
// Rows come in the primary key's order; the map is built in rowid order, which is the order of
// the `set_keys` that wrote the namespace. Sorting the rowids here costs a fraction of the
// temporary b-tree that "ORDER BY rowid" makes SQLite build.
constexpr const char* LIST_KEYS =
    "SELECT rowid, key, hash FROM knowledge_index_records WHERE namespace = ?";
constexpr const char* DELETE_NAMESPACE = "DELETE FROM knowledge_index_records WHERE namespace = ?";
constexpr const char* INSERT_KEY =
    "INSERT INTO knowledge_index_records (namespace, key, hash) VALUES (?, ?, ?)";

}  // namespace

std::string content_hash(std::string_view text) { return host::sha256_hex(text); }

IncrementalPlan diff_records(const RecordMap& new_records, const RecordMap& existing) {
  IncrementalPlan plan;
  for (const auto& [key, digest] : new_records) {
    const std::string* stored = existing.get(key);
    (stored != nullptr && *stored == digest ? plan.unchanged : plan.to_index).push_back(key);
  }
  for (const auto& [key, digest] : existing) {
    if (!new_records.contains(key)) plan.to_delete.push_back(key);
  }
  return plan;
}

async::Task<RecordMap> InMemoryRecordManager::do_list_keys(std::string namespace_) {
  const RecordMap* stored = store_.get(namespace_);
  co_return stored == nullptr ? RecordMap{} : *stored;
}

async::Task<void> InMemoryRecordManager::do_set_keys(std::string namespace_, RecordMap records) {
  store_.insert_or_assign(std::move(namespace_), std::move(records));
  co_return;
}

async::Task<void> InMemoryRecordManager::do_delete_namespace(std::string namespace_) {
  store_.erase(namespace_);
  co_return;
}

struct SQLiteRecordManager::State {
  explicit State(const std::string& path) : db(std::make_shared<StatementCache>(path, SCHEMA)) {}
  // The connection with its statements, each prepared once. Shared with the bodies, which may
  // outlive the manager when their caller was cancelled.
  std::shared_ptr<StatementCache> db;
  infrastructure::sqlite::SerialWorker worker;
};

SQLiteRecordManager::SQLiteRecordManager(const std::string& path)
    : state_(std::make_unique<State>(path)) {}

SQLiteRecordManager::~SQLiteRecordManager() = default;

async::Task<RecordMap> SQLiteRecordManager::do_list_keys(std::string namespace_) {
  co_return co_await state_->worker.run([db = state_->db, namespace_ = std::move(namespace_)] {
    const StatementLease read = db->prepare(LIST_KEYS);
    read->bind_in_place(1, namespace_);
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::pair<std::int64_t, std::size_t>> order;  // rowid, place in `rows`
    while (read->step()) {
      order.emplace_back(read->int64(0), rows.size());
      rows.emplace_back(read->text(1), read->text(2));
    }
    std::sort(order.begin(), order.end());
    RecordMap records;
    for (const auto& [rowid, place] : order) {
      records.try_emplace(std::move(rows[place].first), std::move(rows[place].second));
    }
    return records;
  });
}

async::Task<void> SQLiteRecordManager::do_set_keys(std::string namespace_, RecordMap records) {
  co_await state_->worker.run(
      [db = state_->db, namespace_ = std::move(namespace_), records = std::move(records)] {
        // Rolled back unless committed: a failed insert takes the deletion back with it. The
        // write lock from the start: a deferred transaction that read under another connection's
        // commit could not take it later, and would fail busy instead of waiting its turn.
        Transaction tx(db->conn(), TransactionKind::immediate);
        {
          const StatementLease clear = db->prepare(DELETE_NAMESPACE);
          clear->bind_in_place(1, namespace_);
          clear->step();
        }
        const StatementLease insert = db->prepare(INSERT_KEY);
        for (const auto& [key, hash] : records) {
          insert->bind_in_place(1, namespace_);
          insert->bind_in_place(2, key);
          insert->bind_in_place(3, hash);
          insert->step();
          insert->reset();
        }
        tx.commit();
      });
}

async::Task<void> SQLiteRecordManager::do_delete_namespace(std::string namespace_) {
  co_await state_->worker.run([db = state_->db, namespace_ = std::move(namespace_)] {
    const StatementLease clear = db->prepare(DELETE_NAMESPACE);
    clear->bind_in_place(1, namespace_);
    clear->step();
  });
}

}  // namespace korvel::runtime::knowledge
