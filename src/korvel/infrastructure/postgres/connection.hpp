// `Connection`: one PostgreSQL connection driven on the event loop.
//
// Everything runs on libpq's non-blocking interface and the loop's readiness watches: no thread
// per connection and no blocking call on the loop thread (host names resolve on a worker, and a
// cancel request, which blocks, goes from a worker too). Statements run in pipeline mode, so a
// batch of them costs one round trip and commits as one transaction.
//
//   auto connection = co_await Connection::open("host=127.0.0.1 dbname=app user=app");
//   Result rows = co_await connection->execute(select_by_id, {std::string("a1")});
//   co_await connection->execute_all({{&upsert, row_params}, {&set_vector, vector_params}});
//
// A statement that times out or whose task is cancelled leaves the connection unusable (the
// server is told to cancel it); a pool then drops it. Loop thread only; one statement at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/infrastructure/postgres/errors.hpp"
#include "korvel/infrastructure/postgres/result.hpp"
#include "korvel/infrastructure/postgres/statement.hpp"

struct pg_conn;

namespace korvel::infrastructure::postgres {

struct ConnectOptions {
  double connect_timeout_ms = 10'000;  // name resolution, connecting and authenticating
  // Each statement (each batch) on the client; the server gets the same limit as its own
  // statement_timeout, so work abandoned here also stops there.
  double statement_timeout_ms = 30'000;
};

class Connection {
 public:
  // Connects with `dsn` ("key=value ..." or a postgresql:// URI). Raises ValueError for a
  // malformed string, PostgresError when the server is unreachable or refuses the login,
  // TimeoutError after `connect_timeout_ms`. No error text holds the password.
  static async::Task<std::unique_ptr<Connection>> open(std::string dsn,
                                                       ConnectOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement (committed on its own) and returns its result. Raises PostgresError for a
  // server refusal or a lost connection, TimeoutError after the statement time-out, ValueError
  // (before anything is sent) for a parameter holding a NUL character, which PostgreSQL text
  // cannot hold. The caller awaits it at once (`statement` is borrowed).
  async::Task<Result> execute(const Statement& statement, Params params = {});
  // Runs the steps in order as one transaction: all commit together, or on the first failure
  // none does and its error is raised. The results, one per step.
  async::Task<std::vector<Result>> execute_all(std::vector<Step> steps);

  // False once the connection is lost, timed out or cancelled mid-statement, or closed.
  bool usable() const noexcept;
  // For an idle connection: false when the server has ended it meanwhile (a restart).
  bool still_open() const noexcept;

 private:
  Connection(pg_conn* conn, std::string password, double statement_timeout_ms) noexcept;
  async::Task<std::vector<Result>> exchange(std::vector<Step> steps);
  async::Task<void> flush();
  async::Task<void*> next_result();
  [[noreturn]] void fail_lost();
  // Gives the connection up mid-statement: asks the server to cancel it, from a worker, and
  // closes the connection.
  void abandon() noexcept;

  pg_conn* conn_;
  std::string password_;  // only to keep it out of error texts
  double statement_timeout_ms_;
  bool in_flight_ = false;
  host::TextHashSet prepared_{};
};

}  // namespace korvel::infrastructure::postgres
