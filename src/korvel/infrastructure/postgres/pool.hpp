// `Pool`: a bounded set of PostgreSQL connections shared by the tasks of one loop.
//
// Connections open on demand, up to `max_connections`; a task beyond that waits its turn (first
// come, first served) for at most `acquire_timeout_ms`. A lease gives its connection back however
// the task ends; a connection that was lost, timed out or cancelled mid-statement is dropped
// instead, and the next acquire opens a fresh one. An idle connection the server has closed (a
// restart) is noticed and replaced at acquire.
//
//   Pool pool("host=127.0.0.1 dbname=app user=app", {.max_connections = 4});
//   {
//     Lease lease = co_await pool.acquire();
//     Result rows = co_await lease->execute(select_all);
//   }                    // back in the pool
//   pool.close();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/postgres/connection.hpp"

namespace korvel::infrastructure::postgres {

struct PoolOptions {
  std::int64_t max_connections = 10;
  double connect_timeout_ms = 10'000;
  double acquire_timeout_ms = 30'000;  // waiting for a connection to come free
  double statement_timeout_ms = 30'000;
};

namespace internal {
struct PoolState;
}  // namespace internal

// One borrowed connection; gives it back when destroyed. Movable.
class Lease {
 public:
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection& operator*() const noexcept { return *connection_; }
  Connection* operator->() const noexcept { return connection_.get(); }

 private:
  friend class Pool;
  explicit Lease(std::shared_ptr<internal::PoolState> state) noexcept;
  void give_back() noexcept;

  std::shared_ptr<internal::PoolState> state_;
  std::unique_ptr<Connection> connection_;
};

class Pool {
 public:
  // Keeps `dsn` and connects nothing yet. ValueError for `max_connections` below 1.
  explicit Pool(std::string dsn, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection, idle or newly opened. Raises TimeoutError when none comes free in time, and
  // what Connection::open raises when a new one cannot be opened; RuntimeError once closed.
  async::Task<Lease> acquire();

  // Closes the idle connections; leased ones close when they are given back. Final.
  void close() noexcept;

  // Connections open now, leased or idle.
  std::int64_t size() const noexcept;
  std::int64_t idle() const noexcept;

 private:
  static async::Task<Lease> acquire_from(std::shared_ptr<internal::PoolState> state);

  std::shared_ptr<internal::PoolState> state_;
};

}  // namespace korvel::infrastructure::postgres
