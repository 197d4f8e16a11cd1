// One async lock per stored record, keyed by (tenant, id), for read-change-write sequences.
//
// The composition root builds one table and hands it to every pipeline that reads a record,
// changes it and writes it back (update, archive, restore, delete, feedback, consolidation, the
// store pipeline's archive of contradicted records, the embedding re-indexer), so two such
// operations on one record in this process run one after the other instead of both writing a
// state computed from the same read. Other processes sharing the backend are not covered. A lock
// exists only while held or awaited; loop-thread only.
//
//   auto locks = std::make_shared<RecordLocks>();
//   {
//     RecordLocks::Held held = co_await locks->hold("acme", "m1");
//     auto stored = co_await reads->get("m1", "acme");
//     co_await writes->update(changed);
//   }                                                   // released here
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"

namespace korvel::memory::pipeline {

class RecordLocks {
  using Key = std::pair<std::string, std::string>;  // (tenant, id)

 public:
  // Holds the lock of one record until destroyed; movable.
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held();

   private:
    friend class RecordLocks;
    Held(RecordLocks* table, Key key, async::LockGuard guard) noexcept;

    RecordLocks* table_;
    Key key_;
    async::LockGuard guard_;
  };

  RecordLocks() = default;
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // Waits for the lock of (tenant, id), FIFO. Raises CancelledError when cancelled while waiting
  // (nothing is then held). The table must outlive the returned guard.
  async::Task<Held> hold(std::string tenant, std::string id);

  // The records whose lock is held or awaited right now.
  std::size_t size() const noexcept { return slots_.size(); }

 private:
  struct Slot {
    async::Lock lock;
    std::size_t users = 0;  // holders and waiters
  };
  void leave(const Key& key);

  std::map<Key, std::unique_ptr<Slot>> slots_;
};

}  // namespace korvel::memory::pipeline
