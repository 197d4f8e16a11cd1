// The failures of the SQLite memory backend.
//
// Raised by the SQLite memory backend for every error SQLite reports (a locked or read-only file,
// a constraint, a missing table...): the SQLite layer's own error. `code()` is SQLite's primary
// result code, `extended_code()` its extended one; the message is SQLite's own text.
//
//   try { co_await store.put(record); }
//   catch (const SqliteError& e) { if (e.code() == 5 /* busy */) retry(); }
#pragma once

#include "korvel/infrastructure/sqlite/sqlite_error.hpp"

namespace korvel::memory::backend {

using SqliteError = infrastructure::sqlite::SqliteError;

}  // namespace korvel::memory::backend
