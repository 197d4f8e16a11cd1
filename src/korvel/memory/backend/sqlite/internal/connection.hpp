// The shared SQLite layer under the names the backend's bodies use.
#pragma once

#include <sqlite3.h>

#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"

namespace korvel::memory::backend::internal {

using infrastructure::sqlite::check;
using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;
using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;
using infrastructure::sqlite::Transaction;
using infrastructure::sqlite::TransactionKind;

}  // namespace korvel::memory::backend::internal
