// The workflow model's hot paths: routing a condition edge over a 10-key scope, folding
// one-element writes into one "append" channel, and saving and loading SQLite checkpoints, with a
// bare insert and commit of the same text under the same pragmas as the save's floor. The append
// and load figures are absolute goals; their floors (the same pushes straight into the list, a
// bare prepared select on the same file) show what the machine gives at the time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/workflow/channels.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/edges.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel;
using namespace korvel::runtime::workflow;

struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_bench_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

WorkflowContext ten_key_context() {
  WorkflowContext context{.workflow_id = "r", .workflow_name = "w"};
  for (int i = 0; i < 4; ++i) context.channels["c" + std::to_string(i)] = i;
  for (int i = 0; i < 4; ++i) context.variables["v" + std::to_string(i)] = "x";
  context.variables["items"] = Value::array({"a", 1});
  return context;
}

// The measured loop runs inside one task: `evaluate` never suspends, so each await is inline.
async::Task<void> route_all(benchmark::State& state, ConditionEdge& router,
                            const EdgeDefinition& edge, const NodeOutput& output,
                            const WorkflowContext& context) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await router.evaluate(edge, output, context));
}

void BM_ConditionEdge(benchmark::State& state) {
  const WorkflowContext context = ten_key_context();
  const NodeOutput output{.node_name = "n", .success = true, .output = {{"status", "done"}}};
  const EdgeDefinition edge{
      .source = "n",
      .target = "m",
      .edge_type = "condition",
      .condition = state.range(0) == 0 ? "status == 'done'" : "items == ['a', 1]"};
  ConditionEdge router;
  async::run(route_all(state, router, edge, output, context));
}
BENCHMARK(BM_ConditionEdge)->Arg(0)->Arg(1);

void BM_AppendReducer(benchmark::State& state) {
  const OrderedMap<std::string, std::string> reducers{{"log", "append"}};
  const Value write{{"log", 1}};
  for (auto _ : state) {
    Value channels = Value::object();
    for (std::int64_t i = 0; i < state.range(0); ++i) apply_writes(channels, write, reducers);
    benchmark::DoNotOptimize(channels);
  }
}
BENCHMARK(BM_AppendReducer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AppendFloor(benchmark::State& state) {
  const Value write{{"log", 1}};
  for (auto _ : state) {
    Value channels{{"log", Value::array()}};
    Value& list = channels["log"];
    for (std::int64_t i = 0; i < state.range(0); ++i) list.push_back(write["log"]);
    benchmark::DoNotOptimize(channels);
  }
}
BENCHMARK(BM_AppendFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

Value four_kb_state() {
  Value state = Value::object();
  for (int i = 0; state.dump().size() < 4096; ++i)
    state["k" + std::to_string(i)] = "value é " + std::to_string(i);
  return state;
}

// Each save is handed a state of its own, as a run hands over the state it has just built; the
// copy that makes it is not timed.
async::Task<void> save_all(benchmark::State& state, SQLiteCheckpointManager& store,
                           const Value& checkpoint) {
  for (auto _ : state) {
    state.PauseTiming();
    Value own = checkpoint;
    state.ResumeTiming();
    benchmark::DoNotOptimize(co_await store.save_checkpoint("run", std::move(own)));
  }
}

void BM_SqliteCheckpointSave(benchmark::State& state) {
  TempFile file;
  SQLiteCheckpointManager store(file.path.string());
  const Value checkpoint = four_kb_state();
  async::run(save_all(state, store, checkpoint));
}
BENCHMARK(BM_SqliteCheckpointSave)->Unit(benchmark::kMicrosecond);

// A bare prepared insert and commit of the encoded text, same table and pragmas.
void BM_SqliteInsertFloor(benchmark::State& state) {
  TempFile file;
  { SQLiteCheckpointManager schema(file.path.string()); }
  sqlite3* db = nullptr;
  sqlite3_open(file.path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, "
                     "created_at) VALUES (?, ?, ?, ?)",
                     -1, &insert, nullptr);
  const std::string text = host::json_dumps(four_kb_state());
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = "cp_" + std::to_string(n++);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "run", 3, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, 1.0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteInsertFloor)->Unit(benchmark::kMicrosecond);

// 1,000 runs of 100 checkpoints each, saved once per process through the store and shared by the
// load and its floor.
const fs::path& hundred_thousand_checkpoints() {
  static const TempFile file;
  static const bool filled = [] {
    SQLiteCheckpointManager store(file.path.string());
    async::run([](SQLiteCheckpointManager& s) -> async::Task<void> {
      for (std::int64_t i = 0; i < 100000; ++i) {
        co_await s.save_checkpoint("run-" + std::to_string(i % 1000), Value{{"i", i}});
      }
    }(store));
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  return file.path;
}

// A bare prepared select of the same row, on the calling thread, without decoding it.
void BM_SqliteSelectFloor(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(hundred_thousand_checkpoints().c_str(), &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY "
                     "rowid DESC LIMIT 1",
                     -1, &select, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string workflow_id = "run-" + std::to_string(n++ % 1000);
    sqlite3_bind_text(select, 1, workflow_id.data(), static_cast<int>(workflow_id.size()),
                      SQLITE_STATIC);
    sqlite3_step(select);
    benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteSelectFloor)->Unit(benchmark::kMicrosecond);

async::Task<void> load_all(benchmark::State& state, SQLiteCheckpointManager& store) {
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string workflow_id = "run-" + std::to_string(n % 1000);
    ++n;
    benchmark::DoNotOptimize(co_await store.load_latest(std::move(workflow_id)));
  }
}

void BM_SqliteLoadLatest(benchmark::State& state) {
  SQLiteCheckpointManager store(hundred_thousand_checkpoints().string());
  async::run(load_all(state, store));
}
BENCHMARK(BM_SqliteLoadLatest)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Goal and task planning: one whole `plan` call for a 250-character goal (five chained tasks,
// the plan registered), and validating a 10,000-task chain.
#include <memory>

#include "korvel/runtime/planning.hpp"

namespace {

namespace planning = korvel::runtime::planning;

// Every call registers a plan: the runtime is renewed, untimed, before its registry grows large.
korvel::async::Task<void> plan_all(benchmark::State& state,
                                   const planning::PlanningRequest& request) {
  constexpr std::int64_t kPlansPerRuntime = 10000;
  auto runtime = std::make_unique<planning::PlanningRuntime>();
  std::int64_t planned = 0;
  for (auto _ : state) {
    if (++planned % kPlansPerRuntime == 0) {
      state.PauseTiming();
      runtime = std::make_unique<planning::PlanningRuntime>();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(co_await runtime->plan(request));
  }
}

void BM_PlanningPlan(benchmark::State& state) {
  const planning::PlanningRequest request{
      .goal = {.id = "g", .description = std::string(250, 'g'), .type = planning::GoalType::USER}};
  korvel::async::run(plan_all(state, request));
}
BENCHMARK(BM_PlanningPlan);

void BM_PlanValidate(benchmark::State& state) {
  const planning::TaskDecomposer decomposer;
  std::vector<planning::Task> tasks = decomposer.decompose({.estimated_tasks = state.range(0)});
  planning::DependencyGraph graph = decomposer.build_dependency_graph(tasks);
  const planning::ExecutionPlan plan =
      planning::PlanGenerator().generate(std::move(tasks), std::move(graph.edges));
  const planning::PlanValidator validator;
  for (auto _ : state) benchmark::DoNotOptimize(validator.validate(plan));
}
BENCHMARK(BM_PlanValidate)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
