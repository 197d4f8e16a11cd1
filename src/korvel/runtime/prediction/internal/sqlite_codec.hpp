// Column encodings of the SQLite prediction store, and its write transaction.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/runtime/prediction/rows.hpp"

namespace korvel::runtime::prediction::internal {

// Column name → value, in column order.
using Columns = std::vector<std::pair<std::string, Value>>;

// The 17 columns of a prediction row, after the namespace. Raises whatever the JSON writer
// raises for a value it cannot write.
Columns encode_prediction(const Prediction& prediction);
// The 13 columns of an evidence row.
Columns encode_evidence(const Evidence& evidence, const std::string& ns,
                        const std::string& prediction_id, std::int64_t seq);

// "INSERT [OR REPLACE] INTO <table> (<columns>) VALUES (?, ...)".
std::string insert_statement(std::string_view table, const Columns& columns, bool replace);
// Binds the column values in order, from position 1.
void bind_columns(infrastructure::sqlite::Statement& statement, const Columns& columns);

// The SELECT list of the prediction fields, and the read of one selected row by field name.
const std::string& prediction_select_list();
const std::string& evidence_select_list();
// One column of a selected row as SQLite hands it back; a text (or blob) views the statement's
// buffer, valid until the statement steps again or resets.
struct Cell {
  enum class Kind { NULL_VALUE, INTEGER, REAL, TEXT };
  Kind kind = Kind::NULL_VALUE;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string_view text{};
};
using StoredRow = std::vector<Cell>;  // one cell per field, in field order
// Reads the current row's first `columns` columns into `row`, reusing its storage.
void read_row(const infrastructure::sqlite::Statement& statement, std::size_t columns,
              StoredRow& row);
// The value a cell holds.
Value value_of(const Cell& cell);

// Rebuilds a prediction row; raises on any failure.
Prediction decode_prediction(const StoredRow& row);
// The prediction, or an unreadable one carrying the row's skeleton.
PredictionRow decode_row(const StoredRow& row);
// The prediction, or a PredictionValidationError naming the row.
Prediction decode_one(const StoredRow& row);
// The identity and plain columns of a row, nothing decoded.
Prediction undecodable_skeleton(const StoredRow& row);
// Rebuilds an evidence row; any failure becomes a PredictionError.
Evidence decode_evidence_row(const StoredRow& row, const std::string& prediction_id);

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; rolls back and rethrows when it raises.
// After a failed COMMIT the transaction is rolled back; `reopen` is called when the connection
// still shows one open.
void write_transaction(infrastructure::sqlite::Connection& conn, const std::function<void()>& body,
                       const std::function<void()>& reopen);

// The name of SQLite's primary result code: "SQLITE_BUSY".
std::string result_code_name(int code);

}  // namespace korvel::runtime::prediction::internal
