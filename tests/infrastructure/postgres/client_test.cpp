#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/postgres/connection.hpp"
#include "korvel/infrastructure/postgres/pool.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/logging/internal/configuration.hpp"
#include "support/ends_in_child.hpp"
#include "support/no_thread_to_give.hpp"
#include "support/postgres_server.hpp"

namespace korvel::infrastructure::postgres {
namespace {

namespace ka = korvel::async;
using korvel::test_support::PostgresServer;

const Statement SELECT_PARAMS{.text = "SELECT $1::text AS a, $2::int + 1 AS b"};
const Statement PREPARED_ECHO{.name = "echo", .text = "SELECT $1::text AS v"};
const Statement SLEEP{.text = "SELECT pg_sleep(30)"};
const Statement ACTIVE_SLEEPS{
    .text =
        "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' AND "
        "state = 'active'"};

std::string dsn() { return PostgresServer::shared().fresh_schema_dsn(); }

// Polls the server until no statement of the given text runs any more.
ka::Task<bool> sleeps_stop(std::string dsn) {
  auto probe = co_await Connection::open(dsn);
  for (int i = 0; i < 200; ++i) {
    Result r = co_await probe->execute(ACTIVE_SLEEPS);
    if (r.text(0, 0) == "0") co_return true;
    co_await ka::sleep(25);
  }
  co_return false;
}

TEST(PostgresConnection, RunsStatementsWithTextParametersAndNulls) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    auto connection = co_await Connection::open(dsn);
    Result r = co_await connection->execute(SELECT_PARAMS, {std::string("x'; DROP"), "41"});
    EXPECT_EQ(r.rows(), 1);
    EXPECT_EQ(r.text(0, r.column("a")), "x'; DROP");
    EXPECT_EQ(r.text(0, r.column("b")), "42");
    Result nulls = co_await connection->execute(SELECT_PARAMS, {std::nullopt, std::nullopt});
    EXPECT_TRUE(nulls.is_null(0, 0));
    EXPECT_EQ(nulls.optional_text(0, 1), std::nullopt);
    EXPECT_EQ(nulls.column("missing"), -1);
    // A named statement is prepared on first use and reused afterwards.
    for (const char* value : {"one", "two"}) {
      Result echo = co_await connection->execute(PREPARED_ECHO, {std::string(value)});
      EXPECT_EQ(echo.text(0, 0), value);
    }
    EXPECT_TRUE(connection->usable());
  };
  ka::run(body(dsn()));
}

TEST(PostgresConnection, ServerNoticesGoToTheLogNotToStandardError) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    auto connection = co_await Connection::open(dsn);
    co_await connection->execute(
        {.text = "DO $$ BEGIN RAISE NOTICE 'a word from the server'; END $$"});
  };
  logging::LogCapture capture;
  testing::internal::CaptureStderr();
  ka::run(body(dsn()));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("a word from the server"),
            std::string::npos);
  std::vector<Value> notices;
  for (const auto& event : capture.events()) {
    if (event.logger_name == "korvel.infrastructure.postgres" && event.event == "postgres_notice") {
      EXPECT_EQ(event.level, logging::Level::DEBUG);
      notices.push_back(event.fields);
    }
  }
  EXPECT_EQ(notices, std::vector<Value>{Value({{"message", "NOTICE:  a word from the server"}})});
}

// A log that raises on a notice (a host's sink that throws): nothing crosses libpq's frames, the
// statement and the connection go on, and the failure reaches the unobserved-failure hook.
TEST(PostgresConnection, ALogThatRaisesOnANoticeLeavesTheStatementWhole) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    auto connection = co_await Connection::open(dsn);
    co_await connection->execute(
        {.text = "DO $$ BEGIN RAISE NOTICE 'a word from the server'; END $$"});
    EXPECT_TRUE(connection->usable());
    Result after = co_await connection->execute(SELECT_PARAMS, {std::string("x"), "41"});
    EXPECT_EQ(after.text(0, 1), "42");
  };
  auto raising = std::make_shared<logging::internal::Configuration>();
  raising->threshold = logging::Level::DEBUG;
  raising->deliver = [](const logging::internal::CallInfo&, Value&& event) {
    if (event.value("event", "") == "postgres_notice") {
      throw std::runtime_error("the log sink is down");
    }
  };
  std::vector<std::string> reported;
  auto previous_hook = ka::set_unobserved_failure_hook([&reported](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  const auto previous_override = logging::internal::override_configuration();
  logging::internal::set_override(raising);
  ka::run(body(dsn()));
  logging::internal::set_override(previous_override);
  ka::set_unobserved_failure_hook(std::move(previous_hook));
  EXPECT_EQ(reported, std::vector<std::string>{"the log sink is down"});
}

TEST(PostgresConnection, ABatchCommitsAllOrNothing) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    auto c = co_await Connection::open(dsn);
    const Statement create{.text = "CREATE TABLE t (k text PRIMARY KEY)"};
    const Statement insert{.name = "ins", .text = "INSERT INTO t VALUES ($1)"};
    const Statement count{.text = "SELECT count(*) FROM t"};
    co_await c->execute(create);
    try {
      co_await c->execute_all({{&insert, {"a"}}, {&insert, {"b"}}, {&insert, {"a"}}});
      ADD_FAILURE() << "a duplicate key must fail the batch";
    } catch (const PostgresError& e) {
      EXPECT_EQ(e.sqlstate(), "23505");
    }
    EXPECT_TRUE(c->usable());
    EXPECT_EQ((co_await c->execute(count)).text(0, 0), "0");
    auto results = co_await c->execute_all({{&insert, {"a"}}, {&insert, {"b"}}});
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].command_status(), "INSERT 0 1");
    EXPECT_EQ((co_await c->execute(count)).text(0, 0), "2");
  };
  ka::run(body(dsn()));
}

TEST(PostgresConnection, FailuresNeverShowThePassword) {
  auto& server = PostgresServer::shared();
  const std::string secret = "s3cret-Wrong-pass";
  const std::string wrong = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                            " user=korvel dbname=postgres password=" + secret;
  try {
    ka::run(Connection::open(wrong));
    ADD_FAILURE() << "a wrong password must be refused";
  } catch (const PostgresError& e) {
    EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
  }
  const std::vector<std::string> malformed = {"host=127.0.0.1 password=" + secret + " nonsense",
                                              "postgresql://korvel:" + secret +
                                                  "@127.0.0.1:" + std::to_string(server.port()) +
                                                  "/postgres?bogus=" + secret};
  for (const auto& bad : malformed) {
    SCOPED_TRACE(bad);
    try {
      ka::run(Connection::open(bad));
      ADD_FAILURE() << "a malformed string must be refused";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
}

TEST(PostgresConnection, ResolvesHostNamesOffTheLoop) {
  auto& server = PostgresServer::shared();
  const std::string by_name = "host=localhost port=" + std::to_string(server.port()) +
                              " user=korvel dbname=postgres password=" + PostgresServer::PASSWORD;
  auto body = [](std::string dsn) -> ka::Task<std::string> {
    auto c = co_await Connection::open(dsn);
    Result r = co_await c->execute({.text = "SELECT current_setting('statement_timeout')"});
    co_return std::string(r.text(0, 0));
  };
  // The client's statement time-out is the server's too.
  EXPECT_EQ(ka::run(body(by_name)), "30s");
}

TEST(PostgresConnection, AStatementPastItsTimeOutIsCancelledOnTheServer) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    // Without the server's own limit, to see the client's act.
    auto c = co_await Connection::open(dsn + " options='-c statement_timeout=0'",
                                       {.statement_timeout_ms = 200});
    EXPECT_THROW(co_await c->execute(SLEEP), TimeoutError);
    EXPECT_FALSE(c->usable());
    EXPECT_THROW(co_await c->execute(SELECT_PARAMS, {"a", "1"}), PostgresError);
    EXPECT_TRUE(co_await sleeps_stop(dsn));
  };
  ka::run(body(PostgresServer::shared().dsn()));
}

TEST(PostgresConnection, CancellingTheTaskCancelsTheStatement) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    auto c = co_await Connection::open(dsn);
    auto handle = ka::spawn(c->execute(SLEEP));
    co_await ka::sleep(100);
    handle.cancel();
    try {
      co_await handle;
      ADD_FAILURE() << "the statement must end cancelled";
    } catch (const ka::CancelledError&) {
    }
    EXPECT_FALSE(c->usable());
    EXPECT_TRUE(co_await sleeps_stop(dsn));
  };
  ka::run(body(PostgresServer::shared().dsn()));
}

// A statement cancelled when the loop's pool has no thread and none can start, so the cancel
// request has no worker to go from; answers what went wrong.
ka::Task<std::string> cancel_with_no_thread_to_give(Connection& c) {
  const korvel::test_support::NoThreadToGive refused;
  auto handle = ka::spawn(c.execute(SLEEP));
  co_await ka::sleep(100);
  handle.cancel();
  try {
    co_await handle;
    co_return "the statement did not end cancelled";
  } catch (const ka::CancelledError&) {
  }
  co_return c.usable() ? "the connection is still usable" : "";
}

// The statement ends cancelled and the connection is dropped as ever, without the cancel request:
// the process goes on.
TEST(PostgresConnectionDeathTest, CancellingAStatementWhenNoThreadCanStartEndsItCancelled) {
  const std::string server = PostgresServer::shared().dsn();
  korvel::test_support::expect_ends_in_child([server] {
    // Opened on a loop of its own, so that the loop of the cancel has no worker yet.
    const auto c = ka::run(Connection::open(server));
    return ka::run(cancel_with_no_thread_to_give(*c));
  });
}

TEST(PostgresPool, WaitsForAFreeConnectionThenTimesOut) {
  auto body = [](std::string dsn) -> ka::Task<void> {
    Pool pool(dsn, {.max_connections = 2, .acquire_timeout_ms = 150});
    {
      Lease a = co_await pool.acquire();
      Lease b = co_await pool.acquire();
      EXPECT_EQ(pool.size(), 2);
      EXPECT_THROW(co_await pool.acquire(), TimeoutError);
      // A waiter gets the first connection given back.
      auto waiter = ka::spawn(pool.acquire());
      co_await ka::yield_now();  // the waiter waits now, its time-out far off
      { Lease gone = std::move(a); }
      Lease c = co_await waiter;
      EXPECT_EQ((co_await c->execute(PREPARED_ECHO, {"x"})).text(0, 0), "x");
    }
    EXPECT_EQ(pool.idle(), 2);
    // A failing statement gives its connection back, still usable.
    {
      Lease lease = co_await pool.acquire();
      EXPECT_THROW(co_await lease->execute({.text = "SELECT 1/0"}), PostgresError);
    }
    EXPECT_EQ(pool.idle(), 2);
    pool.close();
    EXPECT_EQ(pool.idle(), 0);
    EXPECT_THROW(co_await pool.acquire(), RuntimeError);
  };
  ka::run(body(dsn()));
}

TEST(PostgresPool, DropsBrokenConnectionsAndRecoversFromAServerRestart) {
  auto& server = PostgresServer::shared();
  auto use = [](Pool& pool, const Statement& statement) -> ka::Task<std::string> {
    Lease lease = co_await pool.acquire();
    Result r = co_await lease->execute(statement, statement.name.empty() ? Params{} : Params{"ok"});
    co_return std::string(r.text(0, 0));
  };
  {
    // The short statement limit is only for the pool whose statement is to outlast it.
    Pool impatient(server.dsn() + " options='-c statement_timeout=0'",
                   {.max_connections = 2, .statement_timeout_ms = 200});
    EXPECT_THROW(ka::run(use(impatient, SLEEP)), TimeoutError);
    EXPECT_EQ(impatient.size(), 0);  // the timed-out connection was not given back
    EXPECT_EQ(ka::run(use(impatient, PREPARED_ECHO)), "ok");
    EXPECT_EQ(impatient.idle(), 1);
  }
  // The first statements on a server that has just started again keep the default limit.
  Pool pool(server.dsn(), {.max_connections = 2});
  EXPECT_EQ(ka::run(use(pool, PREPARED_ECHO)), "ok");
  EXPECT_EQ(pool.idle(), 1);

  server.stop();
  server.start();
  // The idle connection the restart closed is replaced, and prepares again.
  EXPECT_EQ(ka::run(use(pool, PREPARED_ECHO)), "ok");

  server.kill_hard();
  EXPECT_THROW(ka::run(use(pool, PREPARED_ECHO)), PostgresError);
  server.start();
  EXPECT_EQ(ka::run(use(pool, PREPARED_ECHO)), "ok");
}

}  // namespace
}  // namespace korvel::infrastructure::postgres
