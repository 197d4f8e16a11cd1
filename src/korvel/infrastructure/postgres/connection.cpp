#include "korvel/infrastructure/postgres/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/failure_hook.hpp"
#include "korvel/async/readiness.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/postgres/internal/dsn.hpp"
#include "korvel/infrastructure/postgres/internal/socket_wait.hpp"
#include "korvel/logging/base.hpp"

namespace korvel::infrastructure::postgres {
namespace {

struct ConnCloser {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using OwnedConn = std::unique_ptr<PGconn, ConnCloser>;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Parameters go out as C strings, so text after a NUL would be cut off silently (a tenant
// "acme\0x" read as "acme"); PostgreSQL text cannot hold one anyway.
void refuse_nul(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    for (std::size_t i = 0; i < step.params.size(); ++i) {
      if (step.params[i] && step.params[i]->find('\0') != std::string::npos) {
        throw ValueError(
            fmt::format("PostgreSQL text cannot hold a NUL character (parameter ${})", i + 1));
      }
    }
  }
}

// The server's statement_timeout, ahead of the options the string gives, which win over it.
std::string server_options(const internal::ConnectParams& params, double statement_timeout_ms) {
  std::string options;
  if (std::isfinite(statement_timeout_ms) && statement_timeout_ms > 0) {
    options = fmt::format("-c statement_timeout={}",
                          static_cast<long long>(std::ceil(statement_timeout_ms)));
  }
  if (const auto* given = params.find("options")) {
    if (!options.empty()) options += ' ';
    options += *given;
  }
  return options;
}

// The server cancelled the statement at its own statement_timeout.
bool server_timeout(const char* sqlstate, const std::string& message) {
  return sqlstate && std::string_view(sqlstate) == "57014" &&
         message.find("statement timeout") != std::string::npos;
}

// The server's notices ("relation ... already exists, skipping") go to the log at debug level:
// libpq's own processor would print them on the host's standard error. What the log raises (a
// host's stream that throws) must not cross libpq's frames, which would leave the connection
// inside its own call: a notice is a side note of the statement, which goes on, and the failure
// goes to the unobserved-failure hook.
void log_notice(void*, const char* message) noexcept {
  try {
    static const logging::Logger logger("korvel.infrastructure.postgres");
    logger.debug("postgres_notice", {{"message", trimmed(message)}});
  } catch (...) {
    async::report_unobserved_failure(std::current_exception());
  }
}

async::Task<OwnedConn> handshake(internal::ConnectParams params) {
  co_await internal::resolve_hosts(params);
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [key, value] : params.entries) {
    keywords.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  OwnedConn conn(PQconnectStartParams(keywords.data(), values.data(), 0));
  if (!conn) throw std::bad_alloc();
  PQsetNoticeProcessor(conn.get(), log_notice, nullptr);
  const std::string* password = params.find("password");
  const auto failure = [&] {
    return PostgresError(
        internal::scrub_secret(trimmed(PQerrorMessage(conn.get())), password ? *password : ""),
        "08001");
  };
  if (PQstatus(conn.get()) == CONNECTION_BAD) throw failure();
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
    if (state == PGRES_POLLING_READING) {
      co_await async::wait_readable(PQsocket(conn.get()));
    } else if (state == PGRES_POLLING_WRITING) {
      co_await async::wait_writable(PQsocket(conn.get()));
    }
    state = PQconnectPoll(conn.get());
    if (state == PGRES_POLLING_OK) break;
    if (state == PGRES_POLLING_FAILED) throw failure();
  }
  if (PQsetnonblocking(conn.get(), 1) != 0 || PQenterPipelineMode(conn.get()) != 1) {
    throw failure();
  }
  co_return conn;
}

std::string timeout_message(double ms) {
  return fmt::format("PostgreSQL statement did not finish within {} ms", host::repr_float(ms));
}

}  // namespace

async::Task<std::unique_ptr<Connection>> Connection::open(std::string dsn, ConnectOptions options) {
  internal::ConnectParams params = internal::parse_dsn(dsn);
  params.set("options", server_options(params, options.statement_timeout_ms));
  params.set("client_encoding", "UTF8");
  std::string password = params.find("password") ? *params.find("password") : std::string();
  OwnedConn conn;
  try {
    conn = co_await async::wait_for(handshake(std::move(params)), options.connect_timeout_ms);
  } catch (const TimeoutError&) {
    throw TimeoutError(fmt::format("could not connect to PostgreSQL within {} ms",
                                   host::repr_float(options.connect_timeout_ms)));
  }
  co_return std::unique_ptr<Connection>(
      new Connection(conn.release(), std::move(password), options.statement_timeout_ms));
}

Connection::Connection(pg_conn* conn, std::string password, double statement_timeout_ms) noexcept
    : conn_(conn), password_(std::move(password)), statement_timeout_ms_(statement_timeout_ms) {}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

bool Connection::usable() const noexcept {
  return conn_ && !in_flight_ && PQstatus(conn_) == CONNECTION_OK;
}

bool Connection::still_open() const noexcept {
  if (!usable()) return false;
  // Nothing is due on an idle connection: anything readable is the server ending it (a
  // shutdown notice, or the end of the stream).
  pollfd watch{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
  return poll(&watch, 1, 0) == 0;
}

async::Task<Result> Connection::execute(const Statement& statement, Params params) {
  std::vector<Step> steps;
  steps.push_back({&statement, std::move(params)});
  auto results = co_await execute_all(std::move(steps));
  co_return std::move(results.front());
}

async::Task<std::vector<Result>> Connection::execute_all(std::vector<Step> steps) {
  refuse_nul(steps);
  if (!usable()) throw PostgresError("the PostgreSQL connection is no longer usable", "08003");
  try {
    co_return co_await async::wait_for(exchange(std::move(steps)), statement_timeout_ms_);
  } catch (const TimeoutError&) {
    abandon();
    throw TimeoutError(timeout_message(statement_timeout_ms_));
  } catch (const async::CancelledError&) {
    abandon();
    throw;
  } catch (...) {
    // Anything that stopped the exchange half-way leaves unread results behind.
    if (in_flight_) abandon();
    throw;
  }
}

async::Task<std::vector<Result>> Connection::exchange(std::vector<Step> steps) {
  // Prepares go into the same pipeline as the statements that use them.
  std::vector<const std::string*> prepares;  // per sent command: the name it prepares, or null
  std::vector<std::string> preparing;
  in_flight_ = true;
  for (const Step& step : steps) {
    std::vector<const char*> values;
    values.reserve(step.params.size());
    for (const auto& param : step.params) values.push_back(param ? param->c_str() : nullptr);
    const int count = static_cast<int>(values.size());
    const Statement& statement = *step.statement;
    int sent = 0;
    if (statement.name.empty()) {
      sent = PQsendQueryParams(conn_, statement.text.c_str(), count, nullptr, values.data(),
                               nullptr, nullptr, 0);
    } else {
      const bool known =
          prepared_.contains(statement.name) ||
          std::find(preparing.begin(), preparing.end(), statement.name) != preparing.end();
      if (!known) {
        if (!PQsendPrepare(conn_, statement.name.c_str(), statement.text.c_str(), count, nullptr))
          fail_lost();
        preparing.push_back(statement.name);
        prepares.push_back(&statement.name);
      }
      sent = PQsendQueryPrepared(conn_, statement.name.c_str(), count, values.data(), nullptr,
                                 nullptr, 0);
    }
    if (!sent) fail_lost();
    prepares.push_back(nullptr);
  }
  if (!PQpipelineSync(conn_)) fail_lost();
  co_await flush();

  std::vector<Result> results;
  results.reserve(steps.size());
  std::exception_ptr first_error;
  for (const std::string* prepared_name : prepares) {
    auto* raw = static_cast<PGresult*>(co_await next_result());
    Result result(raw);
    // Each command's results end with a null separator.
    while (void* extra = co_await next_result()) PQclear(static_cast<PGresult*>(extra));
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_FATAL_ERROR && !first_error) {
      const char* sqlstate = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
      const std::string message = raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_);
      first_error =
          server_timeout(sqlstate, message)
              ? std::make_exception_ptr(TimeoutError(timeout_message(statement_timeout_ms_)))
              : std::make_exception_ptr(PostgresError(
                    internal::scrub_secret(trimmed(message), password_), sqlstate ? sqlstate : ""));
    }
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (prepared_name) {
      if (ok) prepared_.insert(*prepared_name);
    } else {
      results.push_back(std::move(result));
    }
  }
  auto* sync = static_cast<PGresult*>(co_await next_result());
  const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  if (!synced) fail_lost();
  in_flight_ = false;
  if (first_error) std::rethrow_exception(first_error);
  co_return results;
}

async::Task<void> Connection::flush() {
  for (;;) {
    const int pending = PQflush(conn_);
    if (pending == 0) co_return;
    if (pending < 0) fail_lost();
    const bool readable = co_await internal::wait_readable_or_writable(PQsocket(conn_));
    if (readable && !PQconsumeInput(conn_)) fail_lost();
  }
}

async::Task<void*> Connection::next_result() {
  while (PQisBusy(conn_)) {
    co_await async::wait_readable(PQsocket(conn_));
    if (!PQconsumeInput(conn_)) fail_lost();
  }
  co_return PQgetResult(conn_);
}

void Connection::fail_lost() {
  const std::string message = internal::scrub_secret(trimmed(PQerrorMessage(conn_)), password_);
  throw PostgresError(message.empty() ? "lost the connection to the PostgreSQL server" : message,
                      "08006");
}

void Connection::abandon() noexcept {
  if (!conn_) return;
  PGcancel* cancel = in_flight_ && PQstatus(conn_) == CONNECTION_OK ? PQgetCancel(conn_) : nullptr;
  PQfinish(std::exchange(conn_, nullptr));
  in_flight_ = false;
  if (!cancel) return;
  // PQcancel opens a connection of its own and waits for it: a worker's job.
  try {
    async::current_loop().run_in_executor(
        [cancel] {
          char error[256];
          PQcancel(cancel, error, sizeof error);
          PQfreeCancel(cancel);
        },
        [] {});
  } catch (...) {
    // No worker to send it from (no thread to give): the request is dropped, and the server ends
    // the statement by its own time-out or once it finds the connection gone.
    PQfreeCancel(cancel);
  }
}

}  // namespace korvel::infrastructure::postgres
