// Incremental ingestion: a record manager remembers, per namespace, the content hash of every
// chunk key last persisted there, so a source ingested again embeds and stores only the chunks
// whose text changed and removes the chunks that disappeared.
//
// `content_hash` fingerprints a chunk's text; `diff_records` splits the keys of a new ingest
// into keys to index, keys to delete and unchanged keys. Namespaces, keys and hashes are opaque
// text (a namespace may hold NUL: `scoped_key` puts one between tenant and source id).
// `InMemoryRecordManager` keeps its own copies of the maps for the life of the object;
// `SQLiteRecordManager` keeps them in one SQLite database that a later run opens again.
//
//   InMemoryRecordManager records;
//   RecordMap fresh{{"s1:d1:0", content_hash("alpha")}, {"s1:d1:1", content_hash("beta")}};
//   IncrementalPlan plan = diff_records(fresh, co_await records.list_keys("s1"));
//   // ... embed and store plan.to_index, remove plan.to_delete, then:
//   co_await records.set_keys("s1", fresh);
//
//   SQLiteRecordManager durable("records.db");
//   co_await durable.set_keys("s1", fresh);  // committed when the await returns
#pragma once

#include <boost/describe/class.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"

namespace korvel::runtime::knowledge {

// Key to hash, in insertion order.
using RecordMap = host::OrderedMap<std::string, std::string>;

struct IncrementalPlan {
  std::vector<std::string> to_index{};   // new keys, or keys whose hash changed
  std::vector<std::string> to_delete{};  // stored keys the new map lacks
  std::vector<std::string> unchanged{};  // keys whose hash is the stored one
  bool operator==(const IncrementalPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(IncrementalPlan, (), (to_index, to_delete, unchanged))

// SHA-256 of the text's bytes (UTF-8), as 64 lower-case hex digits.
std::string content_hash(std::string_view text);

// Every key of `new_records` goes to `to_index` or `unchanged`, in the order of `new_records`;
// `to_delete` holds the keys only `existing` has, in the order of `existing`.
IncrementalPlan diff_records(const RecordMap& new_records, const RecordMap& existing);

class RecordManager {
 public:
  virtual ~RecordManager() = default;

  // The namespace's stored map; empty when nothing is stored.
  async::Task<RecordMap> list_keys(std::string namespace_) {
    return do_list_keys(std::move(namespace_));
  }
  // The namespace's map becomes exactly `records`.
  async::Task<void> set_keys(std::string namespace_, RecordMap records) {
    return do_set_keys(std::move(namespace_), std::move(records));
  }
  // Forgets the namespace's map; an absent namespace is no error.
  async::Task<void> delete_namespace(std::string namespace_) {
    return do_delete_namespace(std::move(namespace_));
  }

 protected:
  virtual async::Task<RecordMap> do_list_keys(std::string namespace_) = 0;
  virtual async::Task<void> do_set_keys(std::string namespace_, RecordMap records) = 0;
  virtual async::Task<void> do_delete_namespace(std::string namespace_) = 0;
};

// Never suspends: each operation completes in one step on the loop.
class InMemoryRecordManager : public RecordManager {
 protected:
  async::Task<RecordMap> do_list_keys(std::string namespace_) override;
  async::Task<void> do_set_keys(std::string namespace_, RecordMap records) override;
  async::Task<void> do_delete_namespace(std::string namespace_) override;

 private:
  host::OrderedMap<std::string, RecordMap> store_{};
};

// Keeps the maps in one SQLite database: a file whose table (namespace, key, hash) a later run,
// or another manager on the same file, reads again; ":memory:" is a private database that lives
// as long as the manager. Every statement runs on the manager's own thread, one operation at a
// time. `set_keys` replaces the namespace in one transaction: other connections see the old map or
// the new one, and a failure rolls it back whole, so no later commit makes part of it durable.
// `list_keys` answers the map in the order of the `set_keys` that wrote it. Every SQLite failure
// raises `SqliteError`.
class SQLiteRecordManager : public RecordManager {
 public:
  // Opens (creating when missing) the database at `path` and creates its table when missing; the
  // constructing thread waits for it. SqliteError when the file cannot be opened or is no
  // database; no directory is created.
  explicit SQLiteRecordManager(const std::string& path = ":memory:");
  ~SQLiteRecordManager() override;

 protected:
  async::Task<RecordMap> do_list_keys(std::string namespace_) override;
  async::Task<void> do_set_keys(std::string namespace_, RecordMap records) override;
  async::Task<void> do_delete_namespace(std::string namespace_) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvel::runtime::knowledge
