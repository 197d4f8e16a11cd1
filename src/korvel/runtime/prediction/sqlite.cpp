#include "korvel/runtime/prediction/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"
#include "korvel/runtime/prediction/internal/sqlite_codec.hpp"
#include "korvel/runtime/prediction/tenancy.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::SerialWorker;
using infrastructure::sqlite::SqliteError;
using infrastructure::sqlite::Statement;

namespace {

constexpr const char* CREATE_PREDICTIONS =
    "CREATE TABLE IF NOT EXISTS predictions (namespace TEXT NOT NULL, tenant TEXT NOT NULL, id "
    "TEXT NOT NULL, question TEXT NOT NULL, hypothesis TEXT NOT NULL, falsifier TEXT NOT NULL, "
    "assumptions TEXT NOT NULL, basis TEXT NOT NULL, stated_confidence REAL, opens_at TEXT NOT "
    "NULL, horizon_at TEXT NOT NULL, created_at TEXT NOT NULL, created_by TEXT NOT NULL, origin "
    "TEXT NOT NULL, reference_class TEXT, hypothesis_set TEXT, prior_at_creation TEXT, "
    "abandoned_reason TEXT, PRIMARY KEY (namespace, id))";
constexpr const char* CREATE_EVIDENCE =
    "CREATE TABLE IF NOT EXISTS prediction_evidence (namespace TEXT NOT NULL, prediction_id TEXT "
    "NOT NULL, seq INTEGER NOT NULL, grade TEXT NOT NULL, observer TEXT NOT NULL, source_type "
    "TEXT NOT NULL, source_id TEXT NOT NULL, content TEXT NOT NULL, observed_at TEXT NOT NULL, "
    "event_at TEXT NOT NULL, confidence REAL NOT NULL, operation_id TEXT NOT NULL, error_kind "
    "TEXT NOT NULL, PRIMARY KEY (namespace, seq), UNIQUE (namespace, prediction_id, "
    "operation_id))";
constexpr const char* INDEX_EVIDENCE =
    "CREATE INDEX IF NOT EXISTS idx_prediction_evidence_row ON prediction_evidence(namespace, "
    "prediction_id, seq)";

std::set<std::string> columns_of(Connection& conn, std::string_view table) {
  Statement info(conn, fmt::format("PRAGMA table_info({})", table));
  std::set<std::string> names;
  while (info.step()) names.emplace(info.text(1));
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += host::repr_string(names[i]);
  }
  return out + "]";
}

// The missing and the extra column lists, or nothing when the table matches.
std::optional<std::string> disagreement(const std::set<std::string>& have,
                                        std::set<std::string> expected) {
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::set_difference(expected.begin(), expected.end(), have.begin(), have.end(),
                      std::back_inserter(missing));
  std::set_difference(have.begin(), have.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return std::nullopt;
  return fmt::format("columns missing {}, extra {}", listed(missing), listed(extra));
}

void check_schema(Connection& conn) {
  std::set<std::string> expected{"namespace"};
  for (auto name : host::field_names<PredictionFields>()) expected.emplace(name);
  if (auto problem = disagreement(columns_of(conn, "predictions"), expected)) {
    throw PredictionStoreError(fmt::format(
        "the `predictions` table and `Prediction` disagree: {}. A field with no column is "
        "written by nothing and read back as absent",
        *problem));
  }
  expected = {"namespace", "prediction_id"};
  for (auto name : host::field_names<EvidenceFields>()) expected.emplace(name);
  if (auto problem = disagreement(columns_of(conn, "prediction_evidence"), expected)) {
    throw PredictionStoreError(
        fmt::format("the `prediction_evidence` table and `Evidence` disagree: {}", *problem));
  }
}

using Database = infrastructure::sqlite::StatementCache;
using Lease = infrastructure::sqlite::StatementLease;

// Calls `each(row)` for every selected prediction row while the statement stands on it: the
// row's texts live in the statement until it steps on.
template <class Each>
void each_prediction_row(Database& db, std::string_view where, const std::string& ns,
                         const std::string* id, Each each) {
  Lease select = db.prepare(fmt::format("SELECT {} FROM predictions WHERE namespace = ?{}",
                                        internal::prediction_select_list(), where));
  select->bind(1, ns);
  if (id) select->bind(2, *id);
  const std::size_t width = host::field_names<PredictionFields>().size();
  internal::StoredRow row;
  while (select->step()) {
    internal::read_row(*select, width, row);
    each(row);
  }
}

// What `read` makes of the row of `id`, or absent when there is none.
template <class Read>
auto read_by_id(Database& db, const std::string& id, const std::string& ns, Read read)
    -> std::optional<std::invoke_result_t<Read&, const internal::StoredRow&>> {
  std::optional<std::invoke_result_t<Read&, const internal::StoredRow&>> found;
  each_prediction_row(db, " AND id = ?", ns, &id, [&](const internal::StoredRow& row) {
    if (!found) found.emplace(read(row));
  });
  return found;
}

Prediction require_prediction(Database& db, const std::string& id, const std::string& ns) {
  auto found = read_by_id(db, id, ns, internal::decode_one);
  if (!found) throw PredictionNotFoundError(not_found_message(id));
  return *std::move(found);
}

struct DecodedLedger {
  std::vector<Evidence> found;
  std::vector<std::exception_ptr> refused;
};

DecodedLedger decoded_evidence(Database& db, const std::string& id, const std::string& ns) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM prediction_evidence WHERE namespace = ? AND prediction_id = ? ORDER BY seq",
      internal::evidence_select_list());
  Lease select = db.prepare(sql);
  select->bind(1, ns);
  select->bind(2, id);
  DecodedLedger ledger;
  const std::size_t width = host::field_names<EvidenceFields>().size();
  internal::StoredRow row;
  while (select->step()) {
    internal::read_row(*select, width, row);
    try {
      ledger.found.push_back(internal::decode_evidence_row(row, id));
    } catch (const PredictionError&) {
      ledger.refused.push_back(std::current_exception());
    }
  }
  return ledger;
}

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::exception_ptr withdrawn_unadjudicated(const std::string& id, const std::string& withheld) {
  return std::make_exception_ptr(PredictionValidationError(fmt::format(
      "prediction {} was WITHDRAWN and no verdict was derived for it: {}. Withdrawal writes one "
      "column and needs only the row's identity, so a row nobody can rebuild does not refuse it; "
      "a VIEW does, because deriving one is the thing that cannot be done",
      host::repr_string(id), withheld)));
}

void mark_abandoned(Database& db, const Prediction& withdrawn, const std::string& ns) {
  Lease update =
      db.prepare("UPDATE predictions SET abandoned_reason = ? WHERE namespace = ? AND id = ?");
  update->bind(1, *withdrawn.abandoned_reason());
  update->bind(2, ns);
  update->bind(3, withdrawn.id());
  update->step();
}

std::vector<Prediction> readable_of(std::vector<PredictionRow>& rows,
                                    std::vector<PredictionRow>& unreadable) {
  std::vector<Prediction> readable;
  for (PredictionRow& row : rows) {
    if (auto* p = std::get_if<Prediction>(&row)) {
      readable.push_back(std::move(*p));
    } else {
      unreadable.push_back(std::move(row));
    }
  }
  return readable;
}

}  // namespace

struct SQLitePredictionStore::State {
  std::string path;
  std::unique_ptr<Database> db;
  SerialWorker worker;

  Database& database() {
    if (!db) db = std::make_unique<Database>(path);
    return *db;
  }

  // Runs `body(state)` on the store's thread, one body at a time; SQLite failures become store
  // errors naming the path.
  template <class Body>
  static auto run(std::shared_ptr<State> state, Body body) {
    return state->worker.run([state, body = std::move(body)]() mutable {
      try {
        return body(*state);
      } catch (const SqliteError& error) {
        throw PredictionStoreError(fmt::format("{} from the prediction store at {}: {}",
                                               internal::result_code_name(error.code()),
                                               host::repr_string(state->path), error.what()),
                                   std::current_exception());
      }
    });
  }

  template <class Body>
  auto write(Body&& body) {
    Database& open = database();
    std::optional<std::invoke_result_t<Body&, Database&>> result;
    internal::write_transaction(
        open.conn(), [&] { result.emplace(body(open)); }, [this] { db.reset(); });
    return *std::move(result);
  }
};

SQLitePredictionStore::SQLitePredictionStore(std::string path) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  try {
    Connection& conn = state_->database().conn();
    conn.exec(CREATE_PREDICTIONS);
    conn.exec(CREATE_EVIDENCE);
    conn.exec(INDEX_EVIDENCE);
    check_schema(conn);
    Statement databases(conn, "PRAGMA database_list");
    durable_ = databases.step() && !databases.text(2).empty();
  } catch (const SqliteError& error) {
    throw PredictionStoreError(fmt::format("{} opening the prediction store at {}: {}",
                                           internal::result_code_name(error.code()),
                                           host::repr_string(state_->path), error.what()),
                               std::current_exception());
  }
}

SQLitePredictionStore::~SQLitePredictionStore() { close(); }

const std::string& SQLitePredictionStore::path() const noexcept { return state_->path; }

void SQLitePredictionStore::close() {
  state_->worker.close([state = state_] { state->db.reset(); });
}

async::Task<void> SQLitePredictionStore::do_put(Prediction prediction,
                                                std::optional<std::string> tenant) {
  std::string ns = resolve_tenant(tenant);
  co_await State::run(state_, [prediction = std::move(prediction), ns](State& state) {
    internal::Columns columns;
    try {
      columns = internal::encode_prediction(prediction);
    } catch (const PredictionError&) {
      throw;
    } catch (const std::exception& error) {
      throw PredictionValidationError(
          fmt::format("prediction {} cannot be encoded for storage: {}: {}. A durable store "
                      "writes every nested value as JSON, so a value json cannot serialise is a "
                      "prediction this store would accept and never read back -- and one the "
                      "in-memory store accepts silently",
                      host::repr_string(prediction.id()), host::class_name_of(error), error.what()),
          std::current_exception());
    }
    columns.insert(columns.begin(), {"namespace", ns});
    state.write([&](Database& db) {
      Lease insert = db.prepare(internal::insert_statement("predictions", columns, true));
      internal::bind_columns(*insert, columns);
      insert->step();
      return true;
    });
  });
}

async::Task<std::optional<Prediction>> SQLitePredictionStore::do_get(
    std::string id, std::optional<std::string> tenant) {
  std::string ns = resolve_tenant(tenant);
  co_return co_await State::run(state_, [id = std::move(id), ns](State& state) {
    return read_by_id(state.database(), id, ns, internal::decode_one);
  });
}

async::Task<std::vector<PredictionRow>> SQLitePredictionStore::do_list_by_status(
    std::optional<PredictionStatus> status, RowListOptions options) {
  std::string ns = resolve_tenant(options.tenant);
  std::vector<PredictionRow> rows = co_await State::run(state_, [status, ns](State& state) {
    std::string where;
    if (status) {
      where = *status == PredictionStatus::ABANDONED ? " AND abandoned_reason IS NOT NULL"
                                                     : " AND abandoned_reason IS NULL";
    }
    std::vector<PredictionRow> decoded;
    each_prediction_row(state.database(), where, ns, nullptr, [&](const internal::StoredRow& row) {
      decoded.push_back(internal::decode_row(row));
    });
    std::vector<PredictionRow> out;
    std::vector<Prediction> readable = readable_of(decoded, out);
    std::stable_sort(readable.begin(), readable.end(), [](const auto& a, const auto& b) {
      return chronological_key(a.created_at()) < chronological_key(b.created_at());
    });
    for (Prediction& p : readable) out.emplace_back(std::move(p));
    return out;
  });
  co_return truncate_rows(rows, options.limit);
}

async::Task<std::vector<PredictionRow>> SQLitePredictionStore::do_list_due(Timestamp before,
                                                                           RowListOptions options) {
  std::string ns = resolve_tenant(options.tenant);
  std::vector<PredictionRow> rows = co_await State::run(state_, [before, ns](State& state) {
    std::vector<PredictionRow> open;
    each_prediction_row(state.database(), " AND abandoned_reason IS NULL", ns, nullptr,
                        [&](const internal::StoredRow& row) {
                          PredictionRow decoded = internal::decode_row(row);
                          const auto* p = std::get_if<Prediction>(&decoded);
                          if (!p || !p->abandoned_reason()) open.push_back(std::move(decoded));
                        });
    auto [found, incomparable] = partition_due(open, before);
    std::vector<PredictionRow> out;
    for (auto& bad : incomparable) out.emplace_back(std::move(bad));
    for (auto& due : found) out.emplace_back(std::move(due));
    return out;
  });
  co_return truncate_rows(rows, options.limit);
}

async::Task<PredictionRow> SQLitePredictionStore::do_abandon(std::string id, std::string reason,
                                                             AbandonGuard guard,
                                                             std::optional<std::string> tenant) {
  std::string ns = resolve_tenant(tenant);
  co_return co_await State::run(state_, [id = std::move(id), reason = std::move(reason),
                                         guard = std::move(guard), ns](State& state) {
    return state.write([&](Database& db) -> PredictionRow {
      struct Read {
        std::optional<Prediction> prediction;
        std::optional<Prediction> skeleton;  // when the row cannot be rebuilt
        std::exception_ptr unreadable;
      };
      auto read = read_by_id(db, id, ns, [](const internal::StoredRow& row) {
        Read out;
        try {
          out.prediction = internal::decode_one(row);
        } catch (const std::exception&) {
          out.unreadable = std::current_exception();
          out.skeleton = internal::undecodable_skeleton(row);
        }
        return out;
      });
      if (!read) throw PredictionNotFoundError(not_found_message(id));
      std::optional<Prediction>& prediction = read->prediction;
      if (!prediction) {
        Prediction withdrawn = stamp_abandoned(*read->skeleton, reason);
        mark_abandoned(db, withdrawn, ns);
        return UnreadablePrediction{withdrawn,
                                    withdrawn_unadjudicated(id, message_of(read->unreadable))};
      }
      DecodedLedger ledger = decoded_evidence(db, id, ns);
      guard(*prediction, ledger.found);
      Prediction withdrawn = stamp_abandoned(*prediction, reason);
      mark_abandoned(db, withdrawn, ns);
      if (ledger.refused.empty()) return withdrawn;
      return UnreadablePrediction{withdrawn,
                                  withdrawn_unadjudicated(id, message_of(ledger.refused.front()))};
    });
  });
}

async::Task<std::int64_t> SQLitePredictionStore::do_append_evidence(
    std::string id, Evidence evidence, std::optional<std::string> tenant) {
  std::string ns = resolve_tenant(tenant);
  co_return co_await State::run(state_, [id = std::move(id), evidence = std::move(evidence),
                                         ns](State& state) {
    return state.write([&](Database& db) -> std::int64_t {
      const Prediction prediction = require_prediction(db, id, ns);
      if (prediction.abandoned_reason()) {
        throw PredictionValidationError(std::string(ABANDONED_APPEND_MESSAGE));
      }
      {
        Lease replay = db.prepare(
            "SELECT seq FROM prediction_evidence WHERE namespace = ? AND prediction_id = ? "
            "AND operation_id = ?");
        replay->bind(1, ns);
        replay->bind(2, id);
        replay->bind(3, evidence.operation_id());
        if (replay->step()) return replay->int64(0);
      }
      std::int64_t seq = 0;
      {
        Lease next = db.prepare(
            "SELECT COALESCE(MAX(seq), 0) + 1 AS next FROM prediction_evidence WHERE "
            "namespace = ?");
        next->bind(1, ns);
        next->step();
        seq = next->int64(0);
      }
      const internal::Columns columns = internal::encode_evidence(evidence, ns, id, seq);
      Lease insert = db.prepare(internal::insert_statement("prediction_evidence", columns, false));
      internal::bind_columns(*insert, columns);
      insert->step();
      return seq;
    });
  });
}

async::Task<std::vector<Evidence>> SQLitePredictionStore::do_list_evidence(
    std::string id, EvidenceListOptions options) {
  std::string ns = resolve_tenant(options.tenant);
  std::vector<Evidence> rows = co_await State::run(state_, [id = std::move(id), ns](State& state) {
    DecodedLedger ledger = decoded_evidence(state.database(), id, ns);
    if (!ledger.refused.empty()) std::rethrow_exception(ledger.refused.front());
    return std::move(ledger.found);
  });
  if (options.after_seq) {
    std::erase_if(rows, [&](const Evidence& e) { return e.seq() <= *options.after_seq; });
  }
  if (options.limit && static_cast<std::size_t>(*options.limit) < rows.size()) {
    rows.erase(rows.begin() + *options.limit, rows.end());
  }
  co_return rows;
}

async::Task<std::vector<std::string>> SQLitePredictionStore::do_namespaces() {
  co_return co_await State::run(state_, [](State& state) {
    Lease select = state.database().prepare("SELECT DISTINCT namespace FROM predictions");
    std::vector<std::string> names;
    while (select->step()) names.emplace_back(select->text(0));
    std::sort(names.begin(), names.end());
    return names;
  });
}

}  // namespace korvel::runtime::prediction
