// Prediction tracking: deriving a view, settling through the runtime, and the SQLite store's
// append and due read, each beside the bare work it is built from.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/prediction/comparators.hpp"
#include "korvel/runtime/prediction/internal/support.hpp"
#include "korvel/runtime/prediction/internal/view_derivation.hpp"
#include "korvel/runtime/prediction/reporting.hpp"
#include "korvel/runtime/prediction/runtime.hpp"
#include "korvel/runtime/prediction/sqlite.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::prediction;

Timestamp at(int hour, int minute = 0, int second = 0) {
  return Timestamp::utc(2026, 3, 1, hour, minute, second);
}

Prediction numeric_prediction(std::string id, Timestamp horizon = at(12)) {
  return Prediction({.id = std::move(id),
                     .tenant = "__default__",
                     .question = "How many?",
                     .hypothesis = "About 42",
                     .falsifier = Falsifier({.comparator = "numeric",
                                             .expected_outcome = "42",
                                             .tolerance = 0.5,
                                             .required_source_types = {"monitoring"}}),
                     .basis = {BasisRef({.source_type = "doc", .source_id = "d-1"})},
                     .stated_confidence = 0.7,
                     .opens_at = at(10),
                     .horizon_at = horizon,
                     .created_at = at(9),
                     .created_by = "planner"});
}

std::vector<Evidence> ledger_of(int size) {
  std::vector<Evidence> ledger;
  for (int i = 0; i < size; ++i) {
    ledger.emplace_back(
        EvidenceFields{.seq = i + 1,
                       .grade = i % 3 ? EvidenceGrade::OBSERVED : EvidenceGrade::INFERRED,
                       .observer = "ops",
                       .source_type = i % 4 ? "monitoring" : "model",
                       .source_id = "m",
                       .content = std::to_string(40 + i % 5),
                       .observed_at = at(11, i % 60, 0),
                       .event_at = at(11, i % 60, 0),
                       .confidence = 0.9,
                       .operation_id = "op-" + std::to_string(i)});
  }
  return ledger;
}

void BM_DeriveView(benchmark::State& state) {
  const Prediction prediction = numeric_prediction("pr_bench");
  const std::vector<Evidence> ledger = ledger_of(static_cast<int>(state.range(0)));
  const ComparatorRegistry registry = builtin_comparators();
  for (auto _ : state) {
    // The runtime's derivation, with the registry look-up it makes for every view.
    const auto comparator = registry.resolve(prediction.falsifier().comparator());
    benchmark::DoNotOptimize(internal::derive_view(prediction, ledger, *comparator, at(13)));
  }
}
BENCHMARK(BM_DeriveView)->Arg(10)->Arg(1000);

// Floor: one pass over the ledger reading the fields the derivation compares.
void BM_DeriveViewFloor_LedgerScan(benchmark::State& state) {
  const std::vector<Evidence> ledger = ledger_of(static_cast<int>(state.range(0)));
  const Window window{at(10), at(12)};
  for (auto _ : state) {
    std::size_t usable = 0;
    for (const Evidence& e : ledger) {
      usable += window.opens_at <= e.event_at() && e.event_at() <= window.horizon_at &&
                e.source_type() == "monitoring";
    }
    benchmark::DoNotOptimize(usable);
  }
}
BENCHMARK(BM_DeriveViewFloor_LedgerScan)->Arg(10)->Arg(1000);

async::Task<void> settle_loop(benchmark::State& state) {
  Timestamp clock = at(9);
  PredictionRuntime runtime({.clock = [&clock] { return clock; }});
  std::string id;
  int appended = 0;
  for (auto _ : state) {
    if (appended % 10 == 0) {
      state.PauseTiming();
      clock = at(9);
      PredictionPlan plan{.question = "q",
                          .hypothesis = "h",
                          .falsifier = numeric_prediction("x").falsifier(),
                          .horizon_at = at(12),
                          .created_by = "planner",
                          .opens_at = at(10),
                          .basis = {BasisRef({.source_type = "doc", .source_id = "d"})}};
      id = (co_await runtime.predict(std::move(plan))).prediction().id();
      clock = at(11);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(
        co_await runtime.settle(id, {.actual = "42",
                                     .observer = "ops",
                                     .operation_id = "op-" + std::to_string(appended),
                                     .source_type = "monitoring"}));
    ++appended;
  }
}

void BM_RuntimeSettle(benchmark::State& state) { async::run(settle_loop(state)); }
BENCHMARK(BM_RuntimeSettle);

struct TemporaryPath {
  std::string path =
      (std::filesystem::temp_directory_path() / ("prediction-bench-" + host::uuid4_hex() + ".db"))
          .string();
  ~TemporaryPath() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

async::Task<void> append_loop(benchmark::State& state, SQLitePredictionStore& store) {
  co_await store.put(numeric_prediction("pr_bench"));
  std::int64_t i = 0;
  for (auto _ : state) {
    std::string op = "op-" + std::to_string(i++);
    benchmark::DoNotOptimize(
        co_await store.append_evidence("pr_bench", Evidence({.seq = 0,
                                                             .grade = EvidenceGrade::OBSERVED,
                                                             .observer = "ops",
                                                             .source_type = "monitoring",
                                                             .content = "42",
                                                             .observed_at = at(11),
                                                             .event_at = at(11),
                                                             .confidence = 0.9,
                                                             .operation_id = std::move(op)})));
  }
}

void BM_SqliteAppendEvidence(benchmark::State& state) {
  TemporaryPath file;
  SQLitePredictionStore store(state.range(0) ? file.path : ":memory:");
  async::run(append_loop(state, store));
  state.SetLabel(state.range(0) ? "file" : "memory");
}
BENCHMARK(BM_SqliteAppendEvidence)->Arg(0)->Arg(1);

// Floor: the same four statements in one immediate transaction on the bare C API, prepared once.
void BM_SqliteAppendEvidenceFloor_RawSqlite(benchmark::State& state) {
  TemporaryPath file;
  sqlite3* db = nullptr;
  sqlite3_open(state.range(0) ? file.path.c_str() : ":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE p (namespace TEXT, id TEXT, abandoned_reason TEXT, PRIMARY KEY "
               "(namespace, id)); CREATE TABLE e (namespace TEXT, prediction_id TEXT, seq INTEGER, "
               "operation_id TEXT, content TEXT, PRIMARY KEY (namespace, seq), UNIQUE (namespace, "
               "prediction_id, operation_id)); INSERT INTO p VALUES ('d', 'x', NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* replay = nullptr;
  sqlite3_stmt* next = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM p WHERE namespace = 'd' AND id = 'x'", -1, &find, nullptr);
  sqlite3_prepare_v2(db,
                     "SELECT seq FROM e WHERE namespace = 'd' AND prediction_id = 'x' AND "
                     "operation_id = ?",
                     -1, &replay, nullptr);
  sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM e WHERE namespace = 'd'", -1, &next,
                     nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO e VALUES ('d', 'x', ?, ?, '42')", -1, &insert, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string op = "op-" + std::to_string(i++);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_step(find);
    sqlite3_reset(find);
    sqlite3_bind_text(replay, 1, op.data(), static_cast<int>(op.size()), SQLITE_TRANSIENT);
    sqlite3_step(replay);
    sqlite3_reset(replay);
    sqlite3_step(next);
    const std::int64_t seq = sqlite3_column_int64(next, 0);
    sqlite3_reset(next);
    sqlite3_bind_int64(insert, 1, seq);
    sqlite3_bind_text(insert, 2, op.data(), static_cast<int>(op.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  for (sqlite3_stmt* s : {find, replay, next, insert}) sqlite3_finalize(s);
  sqlite3_close(db);
  state.SetLabel(state.range(0) ? "file" : "memory");
}
BENCHMARK(BM_SqliteAppendEvidenceFloor_RawSqlite)->Arg(0)->Arg(1);

async::Task<void> fill(SQLitePredictionStore& store, int count) {
  for (int i = 0; i < count; ++i) {
    co_await store.put(numeric_prediction("pr_" + std::to_string(i), at(10 + i % 3, i % 60)));
  }
}

async::Task<void> due_loop(benchmark::State& state, SQLitePredictionStore& store) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await store.list_due(at(11)));
}

void BM_SqliteListDue(benchmark::State& state) {
  SQLitePredictionStore store;
  async::run(fill(store, static_cast<int>(state.range(0))));
  async::run(due_loop(state, store));
}
BENCHMARK(BM_SqliteListDue)->Arg(10000)->Unit(benchmark::kMillisecond);

// Floor: stepping through as many rows of the same texts on the bare C API, reading each column.
void BM_SqliteListDueFloor_RawRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f REAL, g TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < state.range(0); ++i) {
    sqlite3_exec(db,
                 "INSERT INTO t VALUES ('pr_1', '{\"comparator\": \"numeric\"}', '[]', "
                 "'2026-03-01T10:00:00+00:00', '2026-03-01T12:00:00+00:00', 0.7, 'reasoning')",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &select, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < 7; ++c)
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, c));
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteListDueFloor_RawRead)->Arg(10000)->Unit(benchmark::kMillisecond);

std::vector<ViewRow> report_rows(int count) {
  std::vector<ViewRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    PredictionFields f = numeric_prediction("pr_" + std::to_string(i)).fields();
    f.stated_confidence = (i % 101) / 100.0;
    f.reference_class = "class-" + std::to_string(i % 37);
    f.hypothesis_set = "set-" + std::to_string(i % 500);
    const bool settled = i % 3 != 0;
    rows.emplace_back(
        PredictionView({.prediction = Prediction(f),
                        .status = settled ? PredictionStatus::SETTLED : PredictionStatus::PENDING,
                        .verdict = settled && i % 2 ? Verdict::CORRECT : Verdict::INCORRECT,
                        .error = (i % 7) / 10.0,
                        .settled_at = settled ? std::optional(at(11)) : std::nullopt}));
  }
  return rows;
}

void BM_BuildCalibration(benchmark::State& state) {
  const std::vector<ViewRow> rows = report_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(build_calibration(rows, {.min_n = 5}));
}
BENCHMARK(BM_BuildCalibration)->Arg(100000)->Unit(benchmark::kMillisecond);

// Floor: one pass over the rows reading the fields the report groups by.
void BM_BuildCalibrationFloor_OnePass(benchmark::State& state) {
  const std::vector<ViewRow> rows = report_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int64_t settled = 0;
    double stated = 0.0;
    for (const ViewRow& row : rows) {
      const auto& view = std::get<PredictionView>(row);
      settled += view.status() == PredictionStatus::SETTLED;
      stated += view.prediction().stated_confidence().value_or(0.0);
    }
    benchmark::DoNotOptimize(settled);
    benchmark::DoNotOptimize(stated);
  }
}
BENCHMARK(BM_BuildCalibrationFloor_OnePass)->Arg(100000)->Unit(benchmark::kMillisecond);

// Beside the floor: one pass reading every field the report reads (the class and set texts too),
// without grouping by any, to tell the memory the rows cost from the work of grouping them.
void BM_BuildCalibrationReadEveryField(benchmark::State& state) {
  const std::vector<ViewRow> rows = report_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int64_t settled = 0;
    double sum = 0.0;
    std::size_t bytes = 0;
    for (const ViewRow& row : rows) {
      const auto& view = std::get<PredictionView>(row);
      const Prediction& p = view.prediction();
      settled += view.status() == PredictionStatus::SETTLED && view.verdict() == Verdict::CORRECT;
      sum += p.stated_confidence().value_or(0.0) + view.error().value_or(0.0);
      bytes += p.reference_class() ? p.reference_class()->size() : 0;
      bytes += p.hypothesis_set() ? p.hypothesis_set()->size() : 0;
    }
    benchmark::DoNotOptimize(settled);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BuildCalibrationReadEveryField)->Arg(100000)->Unit(benchmark::kMillisecond);

// 1000 supporting views over 300 hypothesis sets and 200 reference classes.
std::vector<PredictionView> support_views(int count) {
  std::vector<PredictionView> views;
  views.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    PredictionFields f = numeric_prediction("pr_" + std::to_string(i)).fields();
    f.hypothesis_set = "set-" + std::to_string(i % 300);
    f.reference_class = "class-" + std::to_string((i * 7) % 200);
    views.emplace_back(PredictionViewFields{.prediction = Prediction(f),
                                            .status = PredictionStatus::SETTLED,
                                            .highest_grade = EvidenceGrade::OBSERVED,
                                            .settled_at = at(11)});
  }
  return views;
}

std::vector<const PredictionView*> pointers(const std::vector<PredictionView>& views) {
  std::vector<const PredictionView*> out;
  for (const PredictionView& view : views) out.push_back(&view);
  return out;
}

void BM_IndependentSupport(benchmark::State& state) {
  const std::vector<PredictionView> views = support_views(static_cast<int>(state.range(0)));
  const std::vector<const PredictionView*> ptrs = pointers(views);
  for (auto _ : state) benchmark::DoNotOptimize(internal::independent_support(ptrs));
}
BENCHMARK(BM_IndependentSupport)->Arg(1000);

// Floor: one pass hashing each view's group label and class, which any count must read.
void BM_IndependentSupportFloor_HashPass(benchmark::State& state) {
  const std::vector<PredictionView> views = support_views(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_set<std::string_view> groups;
    std::unordered_set<std::string_view> classes;
    groups.reserve(views.size());
    classes.reserve(views.size());
    for (const PredictionView& view : views) {
      groups.insert(*view.prediction().hypothesis_set());
      classes.insert(*view.prediction().reference_class());
    }
    benchmark::DoNotOptimize(groups.size() + classes.size());
  }
}
BENCHMARK(BM_IndependentSupportFloor_HashPass)->Arg(1000);

}  // namespace
