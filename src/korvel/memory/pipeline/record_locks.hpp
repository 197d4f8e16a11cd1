// One async lock per stored record, keyed by (scope, tenant, id), for read-change-write sequences.
//
// Every pipeline that reads a record, changes it and writes it back holds the record's lock from
// its read to its write: update, archive, restore, delete, feedback, consolidation, the store
// pipeline's archive of contradicted records and the embedding re-indexer (memory records); the
// knowledge update, delete and re-index (knowledge chunks); the knowledge incremental ingest,
// delete and re-index (knowledge sources, whose remembered hashes and state they rewrite). Every
// other writer of such a record holds its lock while it writes: the store pipeline from its check
// of the record it replaces to its write, the knowledge ingest per chunk it writes. Two such
// operations on one record in this process then run one after the other instead of one writing a
// state computed from a read made before the other's write.
//
// A `RecordLocks` is a handle, not a table: every handle of one scope used on one event loop takes
// its locks in that loop's one table (a loop service), so a pipeline given a handle of its own
// (the options' default) still excludes one given the container's. The scope keeps locks of
// different kinds apart: a knowledge chunk never shares a lock with a memory record of the same
// (tenant, id), nor a source with a chunk. Locks of one scope never nest, with one exception: a
// task holds at most one at a time (two tasks taking two in opposite orders would wait for each
// other for ever), but a consolidation's promotion holds its group's memory records together,
// taken in key order, which no holder of one lock can cross. Locks of two scopes nest in one order
// only: a knowledge source's, then one of its chunks'; a tenant's consolidation, then its records'.
//
// Other processes sharing the backend are not covered. A lock exists only while held or awaited.
// Loop-thread only; the loop is found when a lock is taken, so a handle can be built before or
// off the loop (at composition time).
//
//   auto locks = std::make_shared<RecordLocks>();  // memory records
//   {
//     RecordLocks::Held held = co_await locks->hold("acme", "m1");
//     auto stored = co_await reads->get("m1", "acme");
//     co_await writes->update(changed);
//   }                                                   // released here
#pragma once

#include <boost/describe/enum.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"

namespace korvel::memory::pipeline {

// What kind of stored thing a lock is for; locks of two scopes never share a key.
// MEMORY_CONSOLIDATION is a tenant's, held by a consolidation run (its id is empty).
enum class LockScope : std::uint8_t {
  MEMORY_RECORD,
  KNOWLEDGE_CHUNK,
  KNOWLEDGE_SOURCE,
  MEMORY_CONSOLIDATION
};
BOOST_DESCRIBE_ENUM(LockScope, MEMORY_RECORD, KNOWLEDGE_CHUNK, KNOWLEDGE_SOURCE,
                    MEMORY_CONSOLIDATION)

class RecordLocks {
  using Key = std::tuple<LockScope, std::string, std::string>;  // (scope, tenant, id)

 public:
  class Table;

  // Holds the lock of one record until destroyed; movable. Must not outlive its handle, nor the
  // loop it was taken on.
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held();

   private:
    friend class RecordLocks;
    Held(RecordLocks* handle, Table* table, Key key, async::LockGuard guard) noexcept;

    RecordLocks* handle_;
    Table* table_;
    Key key_;
    async::LockGuard guard_;
  };

  explicit RecordLocks(LockScope scope = LockScope::MEMORY_RECORD) noexcept : scope_(scope) {}
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  LockScope scope() const noexcept { return scope_; }

  // `given`, or a new handle of `scope` when null: what a pipeline holds for its `option`.
  // ValueError when `given` takes locks of another scope, whose keys are another kind of record's.
  static std::shared_ptr<RecordLocks> of_scope(std::shared_ptr<RecordLocks> given, LockScope scope,
                                               std::string_view option);

  // Waits for the lock of (tenant, id) in this scope on the running loop, FIFO among every
  // handle's waiters. Raises CancelledError when cancelled while waiting (nothing is then held),
  // RuntimeError off any loop.
  async::Task<Held> hold(std::string tenant, std::string id);

  // The locks held or awaited through this handle right now.
  std::size_t size() const noexcept { return users_; }

 private:
  void leave(Table& table, const Key& key) noexcept;

  LockScope scope_;
  std::size_t users_ = 0;
};

// The locks of one event loop, of every scope, that all handles used on it share:
// `loop.service<RecordLocks::Table>()`.
class RecordLocks::Table {
 public:
  // The records whose lock is held or awaited on this loop right now.
  std::size_t size() const noexcept { return slots_.size(); }

 private:
  friend class RecordLocks;
  struct Slot {
    async::Lock lock;
    std::size_t users = 0;  // holders and waiters, through any handle
  };

  std::map<Key, Slot> slots_;
};

}  // namespace korvel::memory::pipeline
