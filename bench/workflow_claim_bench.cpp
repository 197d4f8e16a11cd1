// What holding a run costs on the SQLite checkpoint store: a node's guarded save (the run's claim
// record read and compared in the transaction that inserts the checkpoint) beside the plain save
// of the same state (which writes the claim record too) and the floor both stand on, one bare
// INSERT of the encoded state, from 0.5 KB to 5 MB; a node's save that renews the claim too; and a
// renewal of the run's claim, whose cost must not follow the state's size (1 KB and 10 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::workflow;
namespace fs = std::filesystem;

struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_claim_bench_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

// A going run's checkpoint of about `bytes`: node outputs of 1 KB each (or one smaller one).
Value run_state(std::int64_t bytes) {
  Value outputs = Value::object();
  const std::int64_t piece = std::min<std::int64_t>(bytes, 1024);
  for (std::int64_t made = 0, node = 0; made < bytes; made += piece, ++node) {
    outputs["node" + std::to_string(node)] =
        Value{{"text", std::string(static_cast<std::size_t>(piece), 'x')}};
  }
  return Value{{"workflow_id", "run"}, {"status", "running"}, {"node_outputs", outputs}};
}

// The runtime holding the run.
constexpr const char* kRuntime = "3f0c1d52-8a8e-4d71-9a3b-6d2f5a1e7c40";

// The claim a runtime's save carries, its term from `at`.
Value with_claim(Value state, double at = 1.7e9) {
  state["claim"] = Value{{"host", ""},
                         {"runtime", kRuntime},
                         {"boot", "5b1e6c1e-2f1d-4d0e-8f5e-0d3c2b1a9f87"},
                         {"pid_namespace", "pid:[4026531836]"},
                         {"pid", 4242},
                         {"process_start", 123456},
                         {"at", at},
                         {"until", at + 30}};
  return state;
}

// The saves are timed on states of 0.5 KB to 5 MB.
void state_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(512)->Arg(64 << 10)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMicrosecond);
}

// Floor: what a save cannot avoid, the state encoded and one INSERT of it on a bare connection of a
// WAL file (the store's own settings), on the calling thread.
void BM_SqliteInsertFloor(benchmark::State& state) {
  const TempFile file;
  infrastructure::sqlite::Connection conn(file.path.string());
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec("PRAGMA synchronous=NORMAL");
  conn.exec(
      "CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, workflow_id TEXT NOT "
      "NULL, state_json TEXT NOT NULL, created_at REAL NOT NULL)");
  conn.exec("CREATE INDEX idx_workflow_checkpoints_workflow ON workflow_checkpoints(workflow_id)");
  infrastructure::sqlite::Statement insert(
      conn, "INSERT INTO workflow_checkpoints VALUES (?, 'run', ?, 0)");
  const Value saved = run_state(state.range(0));
  for (auto _ : state) {
    const std::string text = host::json_dumps(saved);
    insert.bind(1, "cp_" + host::uuid4_hex().substr(0, 8));
    insert.bind_in_place(2, text);
    insert.step();
    insert.reset();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqliteInsertFloor)->Apply(state_sizes);

// Times `saves` of `saved` on a new file, counting the state's bytes.
void saves_on_a_file(benchmark::State& state,
                     async::Task<void> (*saves)(benchmark::State&, SQLiteCheckpointManager&,
                                                const Value&),
                     const Value& saved) {
  const TempFile file;
  SQLiteCheckpointManager store(file.path.string());
  async::run(saves(state, store, saved));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

async::Task<void> plain_saves(benchmark::State& state, SQLiteCheckpointManager& store,
                              const Value& saved) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await store.save_checkpoint("run", saved));
}

// The plain save of the state: the insert and the claim record, in one transaction.
void BM_SqliteCheckpointSave(benchmark::State& state) {
  saves_on_a_file(state, plain_saves, run_state(state.range(0)));
}
BENCHMARK(BM_SqliteCheckpointSave)->Apply(state_sizes);

async::Task<void> guarded_saves(benchmark::State& state, SQLiteCheckpointManager& store,
                                const Value& saved) {
  auto last = std::make_shared<std::string>(
      *co_await store.save_guarded("run", saved, [](auto*) { return true; }));
  for (auto _ : state) {
    *last = *co_await store.save_guarded("run", saved, [last](const StoredCheckpoint* latest) {
      return latest != nullptr && latest->checkpoint_id == *last;
    });
  }
}

// A node's save as the runtime makes it: the state with its claim, admitted while the latest
// checkpoint is the run's own.
void BM_SqliteGuardedSave(benchmark::State& state) {
  saves_on_a_file(state, guarded_saves, with_claim(run_state(state.range(0))));
}
BENCHMARK(BM_SqliteGuardedSave)->Apply(state_sizes);

async::Task<void> renewing_saves(benchmark::State& state, SQLiteCheckpointManager& store,
                                 const Value& saved) {
  auto last = std::make_shared<std::string>(
      *co_await store.save_guarded("run", with_claim(saved), [](auto*) { return true; }));
  double at = 1.7e9;
  for (auto _ : state) {
    at += 1;
    *last = *co_await store.save_guarded(
        "run", with_claim(saved, at), [last](const StoredCheckpoint* latest) {
          return latest != nullptr && latest->checkpoint_id == *last;
        });
  }
}

// A node's save that renews the run's claim (its term moved on since the last save): the guarded
// save and the claim record's term, whatever the state's size.
void BM_SqliteGuardedSaveRenewing(benchmark::State& state) {
  saves_on_a_file(state, renewing_saves, run_state(state.range(0)));
}
BENCHMARK(BM_SqliteGuardedSaveRenewing)->Apply(state_sizes);

async::Task<void> renewals(benchmark::State& state, SQLiteCheckpointManager& store, Value saved) {
  co_await store.save_guarded("run", std::move(saved), [](auto*) { return true; });
  for (auto _ : state) {
    if (!co_await store.renew_claim("run", kRuntime, 30)) {
      state.SkipWithError("the claim was not renewed");
      break;
    }
  }
}

// A renewal of the run's claim, whatever its state's size.
void BM_SqliteRenewClaim(benchmark::State& state) {
  const TempFile file;
  SQLiteCheckpointManager store(file.path.string());
  async::run(renewals(state, store, with_claim(run_state(state.range(0)))));
}
BENCHMARK(BM_SqliteRenewClaim)->Arg(1 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
