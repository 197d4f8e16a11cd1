#include "korvel/runtime/prediction/internal/sqlite_codec.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/stored_rows.hpp"

namespace korvel::runtime::prediction::internal {
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;

Value optional_number(const std::optional<double>& value) {
  return value ? Value(*value) : Value();
}
Value optional_text(const std::optional<std::string>& value) {
  return value ? Value(*value) : Value();
}

std::string select_list(const std::vector<std::string_view>& fields) {
  std::string out;
  for (std::string_view field : fields) {
    if (!out.empty()) out += ", ";
    out += field;
  }
  return out;
}

enum PredictionColumn {
  ID,
  TENANT,
  QUESTION,
  HYPOTHESIS,
  FALSIFIER,
  ASSUMPTIONS,
  BASIS,
  STATED_CONFIDENCE,
  OPENS_AT,
  HORIZON_AT,
  CREATED_AT,
  CREATED_BY,
  ORIGIN,
  REFERENCE_CLASS,
  HYPOTHESIS_SET,
  PRIOR_AT_CREATION,
  ABANDONED_REASON,
};

enum EvidenceColumn {
  SEQ,
  GRADE,
  OBSERVER,
  SOURCE_TYPE,
  SOURCE_ID,
  CONTENT,
  OBSERVED_AT,
  EVENT_AT,
  CONFIDENCE,
  OPERATION_ID,
  ERROR_KIND,
};

// A carried text column as SQLite's TEXT affinity would hand it back.
std::string text_of(const Cell& cell) {
  if (cell.kind == Cell::Kind::TEXT) return std::string(cell.text);
  if (cell.kind == Cell::Kind::NULL_VALUE) return "";
  return host::str_form(value_of(cell));
}

// The text of a column that must hold text; any other value fails as reading it as text does.
std::string_view text_ref(const Cell& cell) {
  if (cell.kind == Cell::Kind::TEXT) return cell.text;
  (void)value_of(cell).get_ref<const std::string&>();  // raises: the value is not text
  return {};
}

std::optional<double> optional_double(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<double>();
}

Timestamp timestamp_of(const Cell& cell) { return Timestamp::fromisoformat(text_ref(cell)); }

// A gated member column: the member its text names, else the gate's refusal of the value.
template <host::DescribedEnum E>
E member_of(const Cell& cell, std::string_view column) {
  if (cell.kind == Cell::Kind::TEXT) {
    if (auto member = host::try_parse<E>(cell.text)) return *member;
  }
  return require_stored_member<E>(value_of(cell), column);
}

// A carried member column: the member its text names, else the text.
MemberOrText<PredictionOrigin> origin_of(const Cell& cell) {
  if (cell.kind == Cell::Kind::TEXT) return hydrate_member<PredictionOrigin>(cell.text);
  return hydrate_member<PredictionOrigin>(text_of(cell));
}

std::string row_id(const StoredRow& row) { return host::repr_string(text_of(row[ID])); }

std::string failure_text(const std::exception& error) {
  return fmt::format("{}: {}", host::class_name_of(error), error.what());
}

}  // namespace

Columns encode_prediction(const Prediction& p) {
  const auto& prior = p.prior_at_creation();
  Value falsifier = Value::object();
  falsifier["comparator"] = p.falsifier().comparator();
  falsifier["expected_outcome"] = p.falsifier().expected_outcome();
  falsifier["tolerance"] = optional_number(p.falsifier().tolerance());
  falsifier["required_source_types"] = p.falsifier().required_source_types();
  Value basis = Value::array();
  for (const BasisRef& entry : p.basis()) {
    Value item = Value::object();
    item["source_type"] = entry.source_type();
    item["source_id"] = entry.source_id();
    basis.push_back(std::move(item));
  }
  Value prior_value;
  if (prior) {
    prior_value = Value::object();
    prior_value["stated"] = optional_number(prior->stated());
    prior_value["calibrated"] = optional_number(prior->calibrated());
    prior_value["basis"] = host::to_value(prior->basis());
    prior_value["n_settled"] = prior->n_settled();
  }
  return {
      {"id", p.id()},
      {"tenant", p.tenant()},
      {"question", p.question()},
      {"hypothesis", p.hypothesis()},
      {"falsifier", host::json_dumps(falsifier)},
      {"assumptions", host::json_dumps(Value(p.assumptions()))},
      {"basis", host::json_dumps(basis)},
      {"stated_confidence", optional_number(p.stated_confidence())},
      {"opens_at", p.opens_at().isoformat()},
      {"horizon_at", p.horizon_at().isoformat()},
      {"created_at", p.created_at().isoformat()},
      {"created_by", p.created_by()},
      {"origin", host::to_value(p.origin())},
      {"reference_class", optional_text(p.reference_class())},
      {"hypothesis_set", optional_text(p.hypothesis_set())},
      {"prior_at_creation", prior ? Value(host::json_dumps(prior_value)) : Value()},
      {"abandoned_reason", optional_text(p.abandoned_reason())},
  };
}

Columns encode_evidence(const Evidence& e, const std::string& ns, const std::string& prediction_id,
                        std::int64_t seq) {
  return {
      {"namespace", ns},
      {"prediction_id", prediction_id},
      {"seq", seq},
      {"grade", host::to_string(e.grade())},
      {"observer", e.observer()},
      {"source_type", e.source_type()},
      {"source_id", e.source_id()},
      {"content", e.content()},
      {"observed_at", e.observed_at().isoformat()},
      {"event_at", e.event_at().isoformat()},
      {"confidence", e.confidence()},
      {"operation_id", e.operation_id()},
      {"error_kind", host::to_string(e.error_kind())},
  };
}

std::string insert_statement(std::string_view table, const Columns& columns, bool replace) {
  std::string names;
  std::string marks;
  for (const auto& [name, value] : columns) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += name;
    marks += "?";
  }
  return fmt::format("{} INTO {} ({}) VALUES ({})", replace ? "INSERT OR REPLACE" : "INSERT", table,
                     names, marks);
}

void bind_columns(Statement& statement, const Columns& columns) {
  int position = 1;
  for (const auto& [name, value] : columns) {
    if (value.is_null()) {
      statement.bind_null(position);
    } else if (value.is_number_float()) {
      statement.bind(position, value.get<double>());
    } else if (value.is_number()) {
      statement.bind(position, value.get<std::int64_t>());
    } else {
      statement.bind(position, value.get_ref<const std::string&>());
    }
    ++position;
  }
}

const std::string& prediction_select_list() {
  static const std::string list = select_list(host::field_names<PredictionFields>());
  return list;
}

const std::string& evidence_select_list() {
  static const std::string list = select_list(host::field_names<EvidenceFields>());
  return list;
}

void read_row(const Statement& statement, std::size_t columns, StoredRow& row) {
  row.resize(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    const int column = static_cast<int>(i);
    Cell& cell = row[i];
    switch (statement.column_type(column)) {
      case SQLITE_NULL:
        cell = Cell{};
        break;
      case SQLITE_INTEGER:
        cell = Cell{.kind = Cell::Kind::INTEGER, .integer = statement.int64(column)};
        break;
      case SQLITE_FLOAT:
        cell = Cell{.kind = Cell::Kind::REAL, .real = statement.real(column)};
        break;
      default:
        cell = Cell{.kind = Cell::Kind::TEXT, .text = statement.text(column)};
        break;
    }
  }
}

Value value_of(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::NULL_VALUE:
      return Value();
    case Cell::Kind::INTEGER:
      return Value(cell.integer);
    case Cell::Kind::REAL:
      return Value(cell.real);
    case Cell::Kind::TEXT:
      break;
  }
  return Value(std::string(cell.text));
}

Prediction decode_prediction(const StoredRow& row) {
  const Value falsifier = host::json_loads(text_ref(row[FALSIFIER]));
  Falsifier rebuilt({
      .comparator = falsifier.at("comparator").get<std::string>(),
      .expected_outcome = falsifier.at("expected_outcome").get<std::string>(),
      .tolerance = optional_double(falsifier.at("tolerance")),
      .required_source_types =
          falsifier.at("required_source_types").get<std::vector<std::string>>(),
  });
  auto assumptions = host::json_loads(text_ref(row[ASSUMPTIONS])).get<std::vector<std::string>>();
  std::vector<BasisRef> basis;
  for (const Value& entry : host::json_loads(text_ref(row[BASIS]))) {
    basis.emplace_back(BasisRefFields{.source_type = entry.at("source_type").get<std::string>(),
                                      .source_id = entry.at("source_id").get<std::string>()});
  }
  const Timestamp opens_at = timestamp_of(row[OPENS_AT]);
  const Timestamp horizon_at = timestamp_of(row[HORIZON_AT]);
  const Timestamp created_at = timestamp_of(row[CREATED_AT]);
  std::optional<CalibratedPrior> prior;
  if (row[PRIOR_AT_CREATION].kind != Cell::Kind::NULL_VALUE) {
    const Value stored = host::json_loads(text_ref(row[PRIOR_AT_CREATION]));
    prior = hydrate_prior({
        .stated = optional_double(stored.at("stated")),
        .calibrated = optional_double(stored.at("calibrated")),
        .basis = hydrate_member<CalibrationBasis>(stored.at("basis").get_ref<const std::string&>()),
        .n_settled = stored.at("n_settled").get<std::int64_t>(),
    });
  }
  return rebuild_prediction({
      .id = text_of(row[ID]),
      .tenant = text_of(row[TENANT]),
      .question = text_of(row[QUESTION]),
      .hypothesis = text_of(row[HYPOTHESIS]),
      .falsifier = std::move(rebuilt),
      .assumptions = std::move(assumptions),
      .basis = std::move(basis),
      .stated_confidence = value_of(row[STATED_CONFIDENCE]),
      .opens_at = opens_at,
      .horizon_at = horizon_at,
      .created_at = created_at,
      .created_by = text_of(row[CREATED_BY]),
      .origin = origin_of(row[ORIGIN]),
      .reference_class = value_of(row[REFERENCE_CLASS]),
      .hypothesis_set = value_of(row[HYPOTHESIS_SET]),
      .prior_at_creation = std::move(prior),
      .abandoned_reason = value_of(row[ABANDONED_REASON]),
  });
}

Prediction undecodable_skeleton(const StoredRow& row) {
  const Cell& stated_cell = row[STATED_CONFIDENCE];
  std::optional<double> stated;
  if (stated_cell.kind == Cell::Kind::REAL) stated = stated_cell.real;
  if (stated_cell.kind == Cell::Kind::INTEGER) stated = static_cast<double>(stated_cell.integer);
  const auto label = [](const Cell& c) {
    return c.kind == Cell::Kind::NULL_VALUE ? std::optional<std::string>()
                                            : std::optional<std::string>(text_of(c));
  };
  return hydrate_prediction({
      .id = text_of(row[ID]),
      .tenant = text_of(row[TENANT]),
      .question = text_of(row[QUESTION]),
      .hypothesis = text_of(row[HYPOTHESIS]),
      .stated_confidence = stated,
      .created_by = text_of(row[CREATED_BY]),
      .origin = origin_of(row[ORIGIN]),
      .reference_class = label(row[REFERENCE_CLASS]),
      .hypothesis_set = label(row[HYPOTHESIS_SET]),
      .abandoned_reason = label(row[ABANDONED_REASON]),
  });
}

PredictionRow decode_row(const StoredRow& row) {
  std::string message;
  try {
    return decode_prediction(row);
  } catch (const std::exception& error) {
    message = fmt::format(
        "prediction {} cannot be rebuilt from its stored row: {}. The row is listed and counted "
        "as unreadable rather than dropped, and is excluded from every rate; `get()` on it "
        "refuses, typed",
        row_id(row), failure_text(error));
  }
  return UnreadablePrediction{undecodable_skeleton(row),
                              std::make_exception_ptr(PredictionValidationError(message))};
}

Prediction decode_one(const StoredRow& row) {
  try {
    return decode_prediction(row);
  } catch (const PredictionError&) {
    throw;
  } catch (const std::exception& error) {
    throw PredictionValidationError(
        fmt::format("prediction {} cannot be rebuilt from its stored row: {}. `list()` still "
                    "reports it, as an UnreadablePrediction; this route answers about one row and "
                    "has nothing honest to return",
                    row_id(row), failure_text(error)),
        std::current_exception());
  }
}

Evidence decode_evidence_row(const StoredRow& row, const std::string& prediction_id) {
  try {
    const auto timestamp = [](const Cell& c) -> Stored<Timestamp> { return timestamp_of(c); };
    StoredEvidenceRow stored{
        .seq = value_of(row[SEQ]),
        .grade = member_of<EvidenceGrade>(row[GRADE], "grade"),
        .observer = text_of(row[OBSERVER]),
        .source_type = text_of(row[SOURCE_TYPE]),
        .source_id = text_of(row[SOURCE_ID]),
        .content = text_of(row[CONTENT]),
        .observed_at = timestamp(row[OBSERVED_AT]),
        .event_at = timestamp(row[EVENT_AT]),
        .confidence = value_of(row[CONFIDENCE]),
        .operation_id = text_of(row[OPERATION_ID]),
        .error_kind = member_of<PredictionErrorKind>(row[ERROR_KIND], "error_kind"),
    };
    return rebuild_evidence(std::move(stored));
  } catch (const PredictionError&) {
    throw;
  } catch (const std::exception& error) {
    throw PredictionValidationError(
        fmt::format("evidence row seq={} on prediction {} cannot be rebuilt from its stored row: "
                    "{}. The ledger decides settlement, so a row nobody can rebuild is refused "
                    "rather than dropped or defaulted; `list()` reports the prediction it belongs "
                    "to as unreadable and its siblings are unaffected",
                    host::repr(value_of(row[SEQ])), host::repr_string(prediction_id),
                    failure_text(error)),
        std::current_exception());
  }
}

void write_transaction(Connection& conn, const std::function<void()>& body,
                       const std::function<void()>& reopen) {
  conn.exec("BEGIN IMMEDIATE");
  try {
    body();
  } catch (...) {
    conn.exec("ROLLBACK");
    throw;
  }
  try {
    conn.exec("COMMIT");
  } catch (...) {
    // A failed COMMIT may leave the transaction open, and with it the write lock: every later
    // BEGIN would fail. Roll back, and start over on a new connection if that is not enough.
    try {
      conn.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    if (!sqlite3_get_autocommit(conn.handle())) reopen();
    throw;
  }
}

std::string result_code_name(int code) {
  static const char* const names[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE",     "SQLITE_NOTADB",   "SQLITE_NOTICE",
      "SQLITE_WARNING",
  };
  if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
  return fmt::format("SQLITE_{}", code);
}

}  // namespace korvel::runtime::prediction::internal
