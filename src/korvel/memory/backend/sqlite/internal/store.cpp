#include "korvel/memory/backend/sqlite/internal/store.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include <fmt/format.h>

#include "korvel/errors/memory.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/backend/internal/query_window.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/internal/dot_kernel.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

// The order of a heap of expiries whose top lapses first.
bool lapses_later(const Expiry& a, const Expiry& b) { return LapsesBefore{}(b, a); }

const char* const CREATE_RECORDS =
    "CREATE TABLE IF NOT EXISTS memory_records (id TEXT NOT NULL, content TEXT NOT NULL, "
    "memory_type TEXT NOT NULL, tenant TEXT NOT NULL DEFAULT 'default', version INTEGER NOT NULL "
    "DEFAULT 1, metadata_json TEXT NOT NULL DEFAULT '{}', created_at TIMESTAMP NOT NULL, "
    "updated_at TIMESTAMP NOT NULL, category TEXT DEFAULT '', tags_json TEXT DEFAULT '[]', "
    "user_id TEXT DEFAULT '', session_id TEXT, source_id TEXT DEFAULT '', source_type TEXT "
    "DEFAULT '', source_reliability REAL DEFAULT 0.5, is_confirmed BOOLEAN DEFAULT FALSE, "
    "is_disputed BOOLEAN DEFAULT FALSE, related_to_json TEXT DEFAULT '[]', derived_from_json TEXT "
    "DEFAULT '[]', contradicts_json TEXT DEFAULT '[]', supports_json TEXT DEFAULT '[]', "
    "importance_score REAL DEFAULT 0.0, confidence_score REAL DEFAULT 0.0, quality_score REAL "
    "DEFAULT 0.0, embedding_json TEXT, ttl INTEGER, lifecycle TEXT DEFAULT 'created', "
    "previous_version TEXT, accessed_at TIMESTAMP, expires_at TIMESTAMP, archived_at TIMESTAMP, "
    "deleted_at TIMESTAMP, needs_review BOOLEAN DEFAULT FALSE, is_archived BOOLEAN DEFAULT FALSE, "
    "is_deleted BOOLEAN DEFAULT FALSE, PRIMARY KEY (tenant, id))";

// Every table and index of the schema, each with the statement that makes it when it is missing,
// in the order they are made. (An older records table is rekeyed apart: `migrate_key`.)
struct SchemaObject {
  const char* type;  // as `sqlite_master` names it
  const char* name;
  const char* create;
};
const SchemaObject SCHEMA[] = {
    {"table", "memory_records", CREATE_RECORDS},
    {"index", "idx_tenant", "CREATE INDEX IF NOT EXISTS idx_tenant ON memory_records(tenant)"},
    {"index", "idx_tenant_user",
     "CREATE INDEX IF NOT EXISTS idx_tenant_user ON memory_records(tenant, user_id)"},
    {"index", "idx_memory_type",
     "CREATE INDEX IF NOT EXISTS idx_memory_type ON memory_records(memory_type)"},
    {"index", "idx_created_at",
     "CREATE INDEX IF NOT EXISTS idx_created_at ON memory_records(created_at)"},
    {"index", "idx_tenant_created",
     "CREATE INDEX IF NOT EXISTS idx_tenant_created ON memory_records(tenant, created_at)"},
    {"table", "memory_feedback",
     "CREATE TABLE IF NOT EXISTS memory_feedback (id TEXT PRIMARY KEY, result_id TEXT NOT NULL, "
     "tenant TEXT NOT NULL DEFAULT 'default', user_id TEXT DEFAULT '', type TEXT NOT NULL, "
     "comment TEXT DEFAULT '', created_at TIMESTAMP NOT NULL, metadata_json TEXT NOT NULL DEFAULT "
     "'{}')"},
    {"index", "idx_feedback_tenant_result",
     "CREATE INDEX IF NOT EXISTS idx_feedback_tenant_result ON memory_feedback(tenant, result_id)"},
    {"table", "memory_scoring_policy",
     "CREATE TABLE IF NOT EXISTS memory_scoring_policy (tenant TEXT PRIMARY KEY, weights_json TEXT "
     "NOT NULL, updated_at TIMESTAMP NOT NULL)"},
};

// The objects of SCHEMA that `conn`'s file lacks, in SCHEMA's order. A name is matched as SQLite
// matches identifiers, without regard to ASCII case.
std::vector<const SchemaObject*> missing_schema(Connection& conn) {
  std::vector<const SchemaObject*> missing;
  Statement found(conn.handle(),
                  "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ? COLLATE NOCASE");
  for (const SchemaObject& object : SCHEMA) {
    found.bind(1, object.type);
    found.bind(2, object.name);
    if (!found.step()) missing.push_back(&object);
    found.reset();
  }
  return missing;
}

const char* const LIVE_ROW =
    "SELECT created_at, ttl FROM memory_records WHERE tenant = ? AND id = ?";

const char* const INSERT_RECORD =
    "INSERT OR REPLACE INTO memory_records (id, content, memory_type, tenant, version, "
    "metadata_json, created_at, updated_at, category, tags_json, user_id, session_id, source_id, "
    "source_type, source_reliability, is_confirmed, is_disputed, related_to_json, "
    "derived_from_json, contradicts_json, supports_json, importance_score, confidence_score, "
    "quality_score, embedding_json, ttl, lifecycle, previous_version, accessed_at, expires_at, "
    "archived_at, deleted_at, needs_review, is_archived, is_deleted) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::optional<std::string> bound_text(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  auto bound = parse_temporal_bound(*value);
  if (!bound) return std::nullopt;
  return bound->isoformat();
}

RecordRef shared(MemoryRecord record) {
  return std::make_shared<const MemoryRecord>(std::move(record));
}

std::optional<std::span<const double>> cached_vector(const VectorCache* cache, const RawRow& row) {
  if (!cache) return std::nullopt;
  return cache->vector_of(RecordKeyView{row[TENANT_COLUMN].s, row[0].s});
}

// "(tenant = ? AND id = ?) OR ..." for `count` keys.
std::string key_predicate(std::size_t count) {
  std::string sql;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) sql += " OR ";
    sql += "(tenant = ? AND id = ?)";
  }
  return sql;
}

}  // namespace

Store::Store(std::string path, std::optional<std::int64_t> max_cached_vectors)
    : path_(std::move(path)), max_cached_vectors_(max_cached_vectors) {
  open(true);
}

Connection& Store::conn() {
  if (!db_) open(false);
  return db_->conn();
}

void Store::open(bool first) {
  auto db = std::make_unique<StatementCache>(path_);
  write_without_triggers(db->conn());
  // Each queued put runs in a savepoint of its own, which copies every page it touches that the
  // batch had already written into the savepoint journal; kept in memory, not in a temporary
  // file, that copy costs no write call.
  db->conn().exec("PRAGMA temp_store = MEMORY");
  db_ = std::move(db);
  stamped_schema_.reset();
  may_stamp_ = true;
  try {
    if (first) init_schema();
    try_stamping();
  } catch (...) {
    db_.reset();  // the next call opens the file again
    throw;
  }
}

bool Store::stamps_trusted() {
  std::int64_t version = 0;
  {
    const StatementLease read = prepare("PRAGMA schema_version");
    read->step();
    version = read->int64(0);
  }
  if (stamped_schema_ == version) return true;
  cache_.invalidate();
  rows_.invalidate();
  if (!row_stamps_whole(conn())) {
    stamped_schema_.reset();
    return false;
  }
  stamped_schema_ = version;
  return true;
}

void Store::stamp_under_lock() {
  if (stamps_trusted()) return;
  make_row_stamps(conn());
  // Learns the schema version the stamps were made under.
  stamps_trusted();
}

void Store::try_stamping() {
  if (stamped_schema_ || !may_stamp_ || stamps_trusted()) return;
  // A file without records (a private database after `close`) has no rows to stamp; its reads
  // fail as SQLite fails them.
  if (!has_table(conn(), "memory_records")) return;
  // Asked for the write lock with no wait: a busy file is stamped by a later call, or by this
  // connection's next write, which waits for the lock as every write does.
  sqlite3* handle = conn().handle();
  sqlite3_busy_timeout(handle, 0);
  struct Wait {
    sqlite3* handle;
    ~Wait() { sqlite3_busy_timeout(handle, infrastructure::sqlite::kBusyTimeoutMs); }
  } restore{handle};
  try {
    Transaction tx(conn(), TransactionKind::immediate);
    stamp_under_lock();
    tx.commit();
  } catch (const infrastructure::sqlite::SqliteError& e) {
    stamped_schema_.reset();
    switch (e.code()) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return;
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
      case SQLITE_PERM:
        // Opened read-only, or its file or directory is write-protected (no journal can be
        // made): the file stays as it is, read by SQL alone.
        may_stamp_ = false;
        return;
      default:
        throw;
    }
  }
}

void Store::warm_caches(bool with_rows) {
  try_stamping();
  if (!stamped_schema_) return;
  if (!cache_.warm()) {
    Transaction tx(conn());
    if (stamps_trusted()) cache_.build(conn(), max_cached_vectors_);
    tx.commit();
  }
  if (with_rows && cache_.warm() && rows_.stale()) {
    Transaction tx(conn());
    rows_.build(conn(), [this] { return stamps_trusted(); });
    tx.commit();
  }
}

const VectorCache* Store::fresh_vectors() {
  return stamps_trusted() ? cache_.fresh(conn()) : nullptr;
}

StatementLease Store::prepare(const std::string& sql) {
  conn();
  return db_->prepare(sql);
}

void Store::init_schema() {
  // Read first, outside any transaction: a file that lacks nothing (nearly every open) opens
  // without the write lock, a read-only one too. What is missing is made under the write lock,
  // asked for at BEGIN so that the open waits its turn behind another connection's write as a put
  // does (a deferred transaction that has read the schema cannot take the lock later: SQLite
  // refuses it as busy at once). Under the lock it is all read again, since another connection
  // opening the file may have made it meanwhile, and made in one transaction: all or nothing, and
  // one commit where each table and index of a new file paid four syncs of its own.
  if (!keyed_by_id() && missing_schema(conn()).empty()) return;
  Transaction tx(conn(), TransactionKind::immediate);
  if (keyed_by_id()) migrate_key();
  for (const SchemaObject* object : missing_schema(conn())) conn().exec(object->create);
  tx.commit();
}

bool Store::keyed_by_id() {
  bool exists = false;
  bool tenant_keyed = false;
  Statement info(conn().handle(), "PRAGMA table_info(memory_records)");
  while (info.step()) {
    exists = true;
    if (info.text(1) == "tenant" && info.int64(5) != 0) tenant_keyed = true;
  }
  return exists && !tenant_keyed;
}

void Store::migrate_key() {
  // The old table's indexes go with it; the caller makes the record indexes again.
  conn().exec("ALTER TABLE memory_records RENAME TO memory_records_legacy");
  conn().exec(CREATE_RECORDS);
  conn().exec(fmt::format("INSERT INTO memory_records ({0}) SELECT {0} FROM memory_records_legacy",
                          RECORD_COLUMNS)
                  .c_str());
  conn().exec("DROP TABLE memory_records_legacy");
}

std::optional<std::int64_t> Store::number_write() {
  prepare(BUMP_WRITES)->step();
  const StatementLease last = prepare(LAST_WRITE);
  return last->step() ? stamp_at(*last, 0) : std::nullopt;
}

std::int64_t Store::write(Statement& insert, Statement& stamps, RowToWrite& row, RowTexts& texts,
                          const std::optional<std::int64_t>& number) {
  // The row's texts are bound in place; resetting on the way out, on failure too, leaves no
  // binding pointing at them before the vector text is freed.
  struct Unbind {
    Statement& stmt;
    VectorText& vector_text;
    ~Unbind() {
      stmt.reset();
      vector_text.release();
    }
  } unbind{insert, row.vector_text};
  const std::string_view vector_text =
      row.has_vector() ? row.vector_text.get(*row.record.embedding) : std::string_view();
  bind_record(insert, row.record, vector_text, texts);
  insert.step();
  const std::int64_t rowid = conn().last_rowid();
  file_stamp(stamps, row.record.tenant, row.record.id, number, row.has_vector());
  return rowid;
}

void Store::put_batch(const std::vector<std::shared_ptr<PendingPut>>& batch) {
  std::vector<std::pair<const MemoryRecord*, std::int64_t>> written;
  const StatementLease insert = prepare(INSERT_RECORD);
  RowTexts texts;
  // The transaction is numbered by its first write that stands: a write that fails takes the
  // counter's bump back with its savepoint.
  bool numbered = false;
  std::optional<std::int64_t> number;
  // The live records of each tenant whose quota the batch checks: counted once under the write
  // lock the whole batch holds, then kept by the batch's own writes (a put replacing a live record
  // adds none) and by the records that lapse meanwhile, so the lock is not held for a count of the
  // tenant per queued put.
  host::TextHashMap<LiveCount> live_by_tenant;
  // The batch's clock, read at each put into a tenant it counts and never going back, so that a
  // record that lapsed out of a count is not read as live again by a later put.
  std::optional<host::Timestamp> clock;
  // The write lock is taken first, so the stamps are made whole, when they are not, under it.
  const bool committed = infrastructure::sqlite::commit_each(
      conn(), batch,
      [&](RowToWrite& row) {
        const bool counts = row.max_records || live_by_tenant.contains(row.record.tenant);
        if (counts) {
          const host::Timestamp read = memory_now();
          if (!clock || *clock < read) clock = read;
          check_quota(row, *clock, live_by_tenant);
        }
        const auto counted = counts ? live_by_tenant.find(row.record.tenant) : live_by_tenant.end();
        std::optional<Expiry> replaced;
        const bool was_live = counted != live_by_tenant.end() &&
                              is_live(row.record.tenant, row.record.id, *clock, &replaced);
        if (!numbered) stamp_under_lock();
        // Leased once the stamp table is sure to exist.
        const StatementLease stamps = prepare(FILE_STAMP);
        const std::optional<std::int64_t> this_number = numbered ? number : number_write();
        const std::int64_t rowid = write(*insert, *stamps, row, texts, this_number);
        // Read before the write is noted anywhere, so a failure here takes the write back whole.
        std::optional<Expiry> expiry;
        const bool now_live = counted != live_by_tenant.end() &&
                              is_live(row.record.tenant, row.record.id, *clock, &expiry);
        written.emplace_back(&row.record, rowid);
        number = this_number;
        numbered = true;
        if (counted != live_by_tenant.end()) {
          LiveCount& live = counted->second;
          // A record live at this put has not lapsed at any put before (the clock never goes
          // back), so the expiry it was counted with is still there.
          if (was_live && replaced) live.replaced.insert(*replaced);
          if (now_live && expiry) {
            live.lapses.push_back(*expiry);
            std::push_heap(live.lapses.begin(), live.lapses.end(), lapses_later);
          }
          live.n += (now_live ? 1 : 0) - (was_live ? 1 : 0);
        }
      },
      TransactionKind::immediate);
  if (!committed) return;
  for (const auto& [record, rowid] : written) {
    cache_.on_put(*record, rowid);
    rows_.on_write(RecordKey{record->tenant, record->id});
  }
}

void Store::put_many(std::deque<RowToWrite>& rows) {
  std::vector<std::int64_t> rowids;
  Transaction tx(conn(), TransactionKind::immediate);
  stamp_under_lock();
  const std::optional<std::int64_t> number = number_write();
  const StatementLease insert = prepare(INSERT_RECORD);
  const StatementLease stamps = prepare(FILE_STAMP);
  RowTexts texts;
  for (auto& row : rows) rowids.push_back(write(*insert, *stamps, row, texts, number));
  tx.commit();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cache_.on_put(rows[i].record, rowids[i]);
    rows_.on_write(RecordKey{rows[i].record.tenant, rows[i].record.id});
  }
}

RecordRef Store::get(const std::string& id, const std::string& tenant) {
  static const std::string select =
      fmt::format("SELECT {} FROM memory_records WHERE tenant = ? AND id = ?", RECORD_COLUMNS);
  const StatementLease stmt = prepare(select);
  stmt->bind(1, std::string_view(tenant));
  stmt->bind(2, std::string_view(id));
  if (!stmt->step()) return nullptr;
  const RawRow row = read_row(*stmt);
  if (row_expired(row, memory_now())) return nullptr;
  return shared(decode_row(row, std::nullopt));
}

std::vector<RecordRef> Store::get_batch(const std::vector<std::string>& ids,
                                        const std::string& tenant) {
  std::vector<RecordRef> out;
  const std::vector<std::string> distinct = [&ids] {
    host::TextHashSet seen;
    std::vector<std::string> v;
    for (const auto& id : ids) {
      if (seen.insert(id).second) v.push_back(id);
    }
    return v;
  }();
  // The rows and the cache their vectors come from are read from one stored state, and expire by
  // the clock read once it is held.
  Transaction snapshot(conn(), TransactionKind::snapshot);
  const auto now = memory_now();
  const VectorCache* cache = fresh_vectors();
  for (std::size_t offset = 0; offset < distinct.size(); offset += KEY_BATCH) {
    const std::size_t end = std::min(distinct.size(), offset + KEY_BATCH);
    std::string marks;
    for (std::size_t i = offset; i < end; ++i) marks += i > offset ? ",?" : "?";
    Statement stmt(conn().handle(),
                   fmt::format("SELECT {} FROM memory_records WHERE tenant = ? AND id IN ({})",
                               RECORD_COLUMNS, marks));
    stmt.bind(1, std::string_view(tenant));
    int p = 2;
    for (std::size_t i = offset; i < end; ++i) stmt.bind(p++, std::string_view(distinct[i]));
    std::vector<RawRow> rows;
    while (stmt.step()) rows.push_back(read_row(stmt));
    for (const auto& row : rows) {
      if (!row_expired(row, now)) out.push_back(shared(decode_row(row, cached_vector(cache, row))));
    }
  }
  snapshot.commit();
  return out;
}

bool Store::delete_(const std::string& id, const std::string& tenant) {
  static const std::string drop = drop_stamps("tenant = ? AND id = ?");
  Transaction tx(conn(), TransactionKind::immediate);
  stamp_under_lock();
  for (const std::string& sql :
       {drop, std::string("DELETE FROM memory_records WHERE tenant = ? AND id = ?")}) {
    const StatementLease stmt = prepare(sql);
    stmt->bind(1, std::string_view(tenant));
    stmt->bind(2, std::string_view(id));
    stmt->step();
  }
  const bool deleted = conn().changes() != 0;
  tx.commit();
  if (!deleted) return false;
  cache_.on_delete(RecordKey{tenant, id});
  rows_.on_delete(RecordKey{tenant, id});
  return true;
}

template <class Take>
void Store::scan(const QueryOptions& options, Take take) {
  std::vector<std::string> conditions{"tenant = ?"};
  std::vector<std::string> params{options.tenant.value_or(std::string(DEFAULT_TENANT))};
  if (options.user) {
    conditions.emplace_back("user_id = ?");
    params.push_back(*options.user);
  }
  if (!options.types.empty()) {
    std::string marks;
    for (auto type : options.types) {
      marks += marks.empty() ? "?" : ",?";
      params.push_back(host::to_string(type));
    }
    conditions.push_back("memory_type IN (" + marks + ")");
  }
  if (auto after = bound_text(options.after)) {
    conditions.emplace_back("created_at >= ?");
    params.push_back(*after);
  }
  if (auto before = bound_text(options.before)) {
    conditions.emplace_back("created_at <= ?");
    params.push_back(*before);
  }
  const auto now = memory_now();
  const auto days = days_window(now, options.within_days);
  if (days.cutoff) {
    conditions.emplace_back("created_at >= ?");
    params.push_back(days.cutoff->isoformat());
  }
  if (days.admits_none) conditions.emplace_back("FALSE");
  const VectorCache* cache = fresh_vectors();
  // A tenant holding a vector the cache could not read is read from its rows, whose decoding
  // raises that row's error where a read meets it.
  const std::string& tenant = params.front();
  if (cache && cache->holds_unreadable(tenant)) cache = nullptr;
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? "" : " AND ") + c;
  Statement stmt(conn().handle(),
                 fmt::format("SELECT {} FROM memory_records WHERE {} ORDER BY created_at DESC",
                             cache ? LEXICAL_COLUMNS : RECORD_COLUMNS, where));
  for (std::size_t i = 0; i < params.size(); ++i) {
    stmt.bind(static_cast<int>(i) + 1, std::string_view(params[i]));
  }
  // Expiry is tested before the limit counts a row, so `limit` live rows come back whenever
  // that many exist.
  std::int64_t taken = 0;
  while ((!options.limit || taken < *options.limit) && stmt.step()) {
    RawRow row = read_row(stmt);
    if (row_expired(row, now)) continue;
    take(std::move(row), cache);
    ++taken;
  }
}

std::vector<RecordRef> Store::query(const QueryOptions& options) {
  std::vector<RecordRef> out;
  // Held before `scan` reads its clock.
  Transaction snapshot(conn(), TransactionKind::snapshot);
  scan(options, [&out](RawRow row, const VectorCache* cache) {
    out.push_back(shared(decode_row(row, cached_vector(cache, row))));
  });
  snapshot.commit();
  return out;
}

// What a light candidate's deferred decoder reads: its row and its pinned vector. Decoding runs
// outside the lock and reads neither the file nor the live cache. `type` and `created` are the
// row's when already read. `cached`: the row is the row cache's own, which lives on beside the
// file whether or not a reader holds it.
struct Store::Kept {
  std::shared_ptr<const RawRow> row;
  std::optional<VectorPin> vector{};
  std::optional<MemoryType> type{};
  std::optional<host::Timestamp> created{};
  bool cached = false;
};

namespace {

using Kept = Store::Kept;

// The scoring view of a kept row, its texts pointing into the row; it carries no source.
Scorable view_of(const Kept& k) {
  const RawRow& r = *k.row;
  const ScoringColumns read = scoring_columns(r, k.type, k.created);
  return {.id = r[0].s,
          .content = r[1].s,
          .memory_type = read.memory_type,
          .created_at = read.created_at,
          .importance_score = read.importance_score};
}

MemoryRecord decode_kept(const RawRow& row, const std::optional<VectorPin>& vector) {
  return decode_row(row, vector ? std::optional(vector->values) : std::nullopt);
}

// The candidates of `kept`, in order. Their decoders share the one list, so a candidate costs no
// allocation of its own beyond its content.
std::vector<ScoringCandidate> candidates_of(std::vector<Kept> kept) {
  auto shared = std::make_shared<const std::vector<Kept>>(std::move(kept));
  std::vector<ScoringCandidate> out;
  out.reserve(shared->size());
  for (const Kept& k : *shared) {
    const Scorable view = view_of(k);
    out.push_back({.id = std::string(*view.id),
                   .content = std::string(view.content),
                   .type = *view.memory_type,
                   .created_at = *view.created_at,
                   .importance_score = view.importance_score,
                   .hydrate = [mine = std::shared_ptr<const Kept>(shared, &k)] {
                     return decode_kept(*mine->row, mine->vector);
                   }});
  }
  return out;
}

// The kept rows as one batch: a view per row and the rows themselves; a record is decoded only
// when asked for. A row of the row cache moves into its view as the view's source, so a scorer
// may know it on the next read; a row read past the cache stays here, for a scorer to keep it
// would hold its stored vector's text too.
class KeptRows final : public CandidateRows {
 public:
  void reserve(std::size_t rows) {
    views_.reserve(rows);
    kept_.reserve(rows);
  }
  // Takes `k` as the next row, its view built while the row is at hand.
  void add(Kept k) {
    Scorable view = view_of(k);
    if (k.cached) view.source = std::move(k.row);
    views_.push_back(std::move(view));
    kept_.push_back(std::move(k));
  }

  std::span<const Scorable> views() const noexcept override { return views_; }
  SharedRecord record(std::size_t i) const override {
    const Kept& k = kept_[i];
    const RawRow& row = k.row ? *k.row : *std::static_pointer_cast<const RawRow>(views_[i].source);
    return share_record(decode_kept(row, k.vector));
  }

 private:
  std::vector<Kept> kept_;
  std::vector<Scorable> views_;
};

// The scan's filters as a test of a kept row, comparing as SQLite compares the columns.
struct RowFilter {
  std::string tenant;
  std::optional<std::string> user;
  std::vector<std::string> types;
  std::vector<std::string> lower;    // created_at >= each
  std::optional<std::string> upper;  // created_at <= it

  bool passes(const RawRow& row) const {
    if (row[TENANT_COLUMN].s != tenant || row[TENANT_COLUMN].type != SQLITE_TEXT) return false;
    if (user && (row[10].type != SQLITE_TEXT || row[10].s != *user)) return false;
    const Cell type = row[2];
    if (!types.empty() && (type.type != SQLITE_TEXT ||
                           std::find(types.begin(), types.end(), type.s) == types.end())) {
      return false;
    }
    // Numbers order before text and blobs after it, so a number is below every text bound and a
    // blob above; NULL meets no bound.
    const Cell created = row[CREATED_COLUMN];
    const bool text = created.type == SQLITE_TEXT;
    const bool blob = created.type == SQLITE_BLOB;
    for (const auto& bound : lower) {
      if (!blob && (!text || created.s < bound)) return false;
    }
    if (upper && (blob || created.type == SQLITE_NULL || (text && created.s > *upper)))
      return false;
    return true;
  }
};

}  // namespace

std::vector<ScoringCandidate> Store::query_candidates(const QueryOptions& options) {
  std::vector<Kept> kept;
  keep_rows(
      options, [&kept](std::size_t most) { kept.reserve(most); },
      [&kept](Kept k) { kept.push_back(std::move(k)); });
  return candidates_of(std::move(kept));
}

std::unique_ptr<CandidateRows> Store::query_candidate_rows(const QueryOptions& options) {
  auto rows = std::make_unique<KeptRows>();
  keep_rows(
      options, [&rows](std::size_t most) { rows->reserve(most); },
      [&rows](Kept k) { rows->add(std::move(k)); });
  return rows;
}

template <class Reserve, class Take>
void Store::keep_rows(const QueryOptions& options, Reserve reserve, Take take) {
  // Candidates take their vectors from the cache, built here when the store may hold one, and
  // their other columns from the kept rows: read through SQL, every row's later columns lie past
  // its stored vector. Cold caches are built first, each in a transaction of its own; then both are
  // repaired to, or the rows read from, one stored state.
  warm_caches(true);
  Transaction snapshot(conn());
  const VectorCache* vectors = fresh_vectors();
  const RowCache* rows = vectors ? rows_.fresh(conn()) : nullptr;
  const std::string tenant = options.tenant.value_or(std::string(DEFAULT_TENANT));
  // The kept rows carry no vector text: a tenant holding a vector the cache could not read is read
  // through SQL, so that only building a record of that row raises its error.
  if (!rows || vectors->holds_unreadable(tenant)) {
    scan(options, [&take](RawRow row, const VectorCache*) {
      take(Kept{.row = std::make_shared<const RawRow>(std::move(row))});
    });
    snapshot.commit();
    return;
  }
  const auto now = memory_now();
  RowFilter filter{.tenant = tenant, .user = options.user};
  for (auto type : options.types) filter.types.push_back(host::to_string(type));
  if (auto after = bound_text(options.after)) filter.lower.push_back(*after);
  filter.upper = bound_text(options.before);
  const auto days = days_window(now, options.within_days);
  if (days.admits_none) return;
  if (days.cutoff) filter.lower.push_back(days.cutoff->isoformat());
  snapshot.commit();
  reserve(rows->newest_first().size());
  std::int64_t taken = 0;
  for (const RowCache::Row* row : rows->newest_first()) {
    if (options.limit && taken >= *options.limit) break;
    const RawRow& r = *row->raw;
    if (!filter.passes(r)) continue;
    if (row_expired(r, now, row->created)) continue;
    if (row->vector_layout != vectors->layout()) {
      row->vector = vectors->entry_of(RecordKeyView{r[TENANT_COLUMN].s, r[0].s});
      row->vector_layout = vectors->layout();
    }
    take(Kept{.row = row->raw,
              .vector = row->vector ? std::optional(VectorCache::pin(*row->vector)) : std::nullopt,
              .type = row->type,
              .created = row->created,
              .cached = true});
    ++taken;
  }
}

std::int64_t Store::count(const std::optional<std::string>& tenant) {
  // Both parts of the count read one stored state: a record another connection gives a ttl, or
  // takes it from, between them would be counted twice or not at all. The clock is read once that
  // state is held, so records that lapsed while the count waited behind another connection's
  // write are not counted as live.
  Transaction tx(conn(), TransactionKind::snapshot);
  const std::int64_t n = count_live(tenant, memory_now());
  tx.commit();
  return n;
}

std::int64_t Store::count_live(const std::optional<std::string>& tenant, const host::Timestamp& now,
                               std::vector<Expiry>* lapses) {
  const std::string filter = tenant ? " AND tenant = ?" : "";
  std::int64_t n = 0;
  {
    Statement plain(conn().handle(),
                    "SELECT COUNT(*) FROM memory_records WHERE ttl IS NULL" + filter);
    if (tenant) plain.bind(1, std::string_view(*tenant));
    plain.step();
    n = plain.int64(0);
  }
  Statement timed(conn().handle(),
                  "SELECT id, created_at, ttl FROM memory_records WHERE ttl IS NOT NULL" + filter);
  if (tenant) timed.bind(1, std::string_view(*tenant));
  while (timed.step()) {
    // Read as `expired` reads it: a record without a ttl never lapses.
    const std::optional<Expiry> expiry =
        expiry_of(timed.text(0), cell_of(timed, 1), cell_of(timed, 2));
    if (expiry && expired(expiry->created, expiry->ttl, now)) continue;
    ++n;
    if (lapses && expiry) lapses->push_back(*expiry);
  }
  return n;
}

bool Store::is_live(const std::string& tenant, const std::string& id, const host::Timestamp& now,
                    std::optional<Expiry>* expiry) {
  const StatementLease row = prepare(LIVE_ROW);
  row->bind(1, std::string_view(tenant));
  row->bind(2, std::string_view(id));
  if (!row->step()) return false;
  const Cell created = cell_of(*row, 0);
  const Cell ttl = cell_of(*row, 1);
  if (expired(id, created, ttl, std::nullopt, now)) return false;
  if (expiry) *expiry = expiry_of(id, created, ttl);
  return true;
}

void Store::check_quota(const RowToWrite& row, const host::Timestamp& now,
                        host::TextHashMap<LiveCount>& live_by_tenant) {
  if (!row.max_records) return;
  auto counted = live_by_tenant.find(row.record.tenant);
  if (counted == live_by_tenant.end()) {
    LiveCount fresh;
    fresh.n = count_live(row.record.tenant, now, &fresh.lapses);
    std::make_heap(fresh.lapses.begin(), fresh.lapses.end(), lapses_later);
    counted = live_by_tenant.emplace(row.record.tenant, std::move(fresh)).first;
  }
  LiveCount& live = counted->second;
  while (!live.lapses.empty() &&
         expired(live.lapses.front().created, live.lapses.front().ttl, now)) {
    std::pop_heap(live.lapses.begin(), live.lapses.end(), lapses_later);
    const Expiry lapsed = live.lapses.back();
    live.lapses.pop_back();
    if (const auto gone = live.replaced.find(lapsed); gone != live.replaced.end()) {
      live.replaced.erase(gone);  // its record was replaced, and counted again, while live
    } else {
      --live.n;
    }
  }
  const std::int64_t held = live.n;
  if (held >= *row.max_records) {
    throw errors::MemoryQuotaError(row.record.tenant, *row.max_records, held);
  }
}

std::vector<RecordRef> Store::entries(const std::optional<std::string>& tenant, bool related_only) {
  std::vector<std::string> conditions;
  if (related_only) {
    conditions.emplace_back(
        "(COALESCE(related_to_json, '[]') != '[]' OR COALESCE(derived_from_json, '[]') != '[]' OR "
        "COALESCE(contradicts_json, '[]') != '[]' OR COALESCE(supports_json, '[]') != '[]')");
  }
  if (tenant) conditions.emplace_back("tenant = ?");
  std::string sql = fmt::format("SELECT {} FROM memory_records", RECORD_COLUMNS);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += (i ? " AND " : " WHERE ") + conditions[i];
  }
  Statement stmt(conn().handle(), sql);
  if (tenant) stmt.bind(1, std::string_view(*tenant));
  std::vector<RecordRef> out;
  while (stmt.step()) out.push_back(shared(decode_row(read_row(stmt), std::nullopt)));
  return out;
}

std::vector<std::int64_t> Store::expired_rowids(const std::optional<std::string>& tenant,
                                                const host::Timestamp& now) {
  Statement timed(conn().handle(), std::string("SELECT rowid, id, created_at, ttl FROM "
                                               "memory_records WHERE ttl IS NOT NULL") +
                                       (tenant ? " AND tenant = ?" : ""));
  if (tenant) timed.bind(1, std::string_view(*tenant));
  std::vector<std::int64_t> doomed;
  while (timed.step()) {
    if (expired(timed.text(1), cell_of(timed, 2), cell_of(timed, 3), std::nullopt, now)) {
      doomed.push_back(timed.int64(0));
    }
  }
  return doomed;
}

std::int64_t Store::delete_expired(const std::optional<std::string>& tenant) {
  // A sweep that finds nothing expired is done without the write lock, so another writer's long
  // batch does not make it wait, or fail as busy. Each look reads the clock once it holds the
  // rows it judges, so a record that lapsed while it waited for them is judged expired.
  {
    Transaction look(conn(), TransactionKind::snapshot);
    const bool none = expired_rowids(tenant, memory_now()).empty();
    look.commit();
    if (none) return 0;
  }
  // The rows are judged again under the write lock: a rowid read here can name no row another
  // connection put after this sweep judged the rows (SQLite hands a freed rowid to the next
  // insert).
  Transaction tx(conn(), TransactionKind::immediate);
  stamp_under_lock();
  const std::vector<std::int64_t> doomed = expired_rowids(tenant, memory_now());
  if (doomed.empty()) return 0;
  for (std::size_t offset = 0; offset < doomed.size(); offset += KEY_BATCH) {
    const std::size_t end = std::min(doomed.size(), offset + KEY_BATCH);
    std::string marks;
    for (std::size_t i = offset; i < end; ++i) marks += i > offset ? ",?" : "?";
    const std::string where = "rowid IN (" + marks + ")";
    for (const std::string& sql :
         {drop_stamps(where), "DELETE FROM memory_records WHERE " + where}) {
      Statement del(conn().handle(), sql);
      int p = 1;
      for (std::size_t i = offset; i < end; ++i) del.bind(p++, doomed[i]);
      del.step();
    }
  }
  tx.commit();
  cache_.invalidate();
  rows_.invalidate();
  return static_cast<std::int64_t>(doomed.size());
}

std::int64_t Store::clear(const std::optional<std::string>& tenant) {
  const std::string_view where = tenant ? "tenant = ?" : "";
  Transaction tx(conn(), TransactionKind::immediate);
  stamp_under_lock();
  // Without a WHERE clause (and, on this connection, without triggers) SQLite empties the table
  // without visiting its rows.
  for (const std::string& sql : {drop_stamps(where), std::string("DELETE FROM memory_records") +
                                                         (tenant ? " WHERE tenant = ?" : "")}) {
    Statement stmt(conn().handle(), sql);
    if (tenant) stmt.bind(1, std::string_view(*tenant));
    stmt.step();
  }
  const auto n = conn().changes();
  tx.commit();
  cache_.invalidate();
  rows_.invalidate();
  return n;
}

std::vector<std::string> Store::tenants() {
  Statement stmt(conn().handle(), "SELECT DISTINCT tenant FROM memory_records ORDER BY tenant");
  std::vector<std::string> out;
  while (stmt.step()) out.emplace_back(stmt.text(0));
  return out;
}

Store::Ranking Store::rank(const std::vector<double>& embedding, const SearchOptions& options) {
  // Runs inside `search`'s read transaction, which the rows it ranks belong to.
  const std::string tenant = options.tenant.value_or(std::string(DEFAULT_TENANT));
  const CosineScorer scorer(embedding);
  const std::size_t width = embedding.size();
  Ranking ranking;
  auto& scored = ranking.scored;
  std::map<std::int64_t, std::int64_t> mismatched;
  std::int64_t comparable = 0;
  auto keep = [&](double score, const RecordKey* key, std::span<const double> vector) {
    // A vector another program stored with NaN or infinities cannot be ranked.
    if (std::isnan(score)) return;
    if (options.score_threshold && score < *options.score_threshold) return;
    scored.push_back({score, key, vector});
  };

  const VectorCache* cache = fresh_vectors();
  ranking.cached = cache != nullptr;
  if (cache) {
    cache->raise_unreadable(tenant, options.user);
    // No row of an unknown owner is in scope.
    const std::optional<OwnerId> owner =
        options.user ? cache->owner_id(*options.user) : std::optional<OwnerId>();
    const bool any_owner = !options.user;
    cache->for_each_matrix(tenant, [&](const VectorMatrix& m) {
      if (!any_owner && !owner) return;
      auto in_scope = [&](std::size_t slot) {
        return m.norm(slot) != 0.0 && (any_owner || m.owner(slot) == *owner);
      };
      if (m.width() != width) {
        for (std::size_t slot = 0; slot < m.slots(); ++slot) {
          if (in_scope(slot)) ++mismatched[static_cast<std::int64_t>(m.width())];
        }
        return;
      }
      // Scores as `CosineScorer::score` does with the stored norm: the same kernel, the same
      // division, so the bits are those of a per-record scoring.
      const double query_norm = scorer.query_norm();
      std::vector<double> dots(m.rows_per_block());
      for (std::size_t block = 0; block < m.blocks(); ++block) {
        const std::size_t first = block * m.rows_per_block();
        const std::size_t rows = std::min(m.rows_per_block(), m.slots() - first);
        memory::internal::dot_rows(embedding.data(), m.block_values(block), rows, width,
                                   dots.data());
        for (std::size_t r = 0; r < rows; ++r) {
          const std::size_t slot = first + r;
          if (!in_scope(slot)) continue;
          ++comparable;
          const double score = query_norm == 0.0 ? 0.0 : dots[r] / (query_norm * m.norm(slot));
          keep(score, m.key(slot), m.row(slot));
        }
      }
    });
  } else {
    Statement rows(
        conn().handle(),
        "SELECT id, tenant, user_id, embedding_json FROM memory_records WHERE tenant = ? "
        "AND embedding_json IS NOT NULL");
    rows.bind(1, std::string_view(tenant));
    while (rows.step()) {
      if (options.user && (rows.is_null(2) || rows.text(2) != *options.user)) continue;
      auto vector = parse_vector(rows.text(3), rows.text(0));
      if (!vector) continue;
      const double norm = vector_norm(*vector);
      if (norm == 0.0) continue;
      if (vector->size() != width) {
        ++mismatched[static_cast<std::int64_t>(vector->size())];
        continue;
      }
      ++comparable;
      const auto& key = ranking.streamed_keys.emplace_back(
          RecordKey{std::string(rows.text(1)), std::string(rows.text(0))});
      keep(scorer.score(*vector, norm), &key, {});
    }
  }
  if (comparable == 0 && !mismatched.empty()) {
    std::vector<std::int64_t> widths;
    std::int64_t skipped = 0;
    for (const auto& [w, n] : mismatched) {
      widths.push_back(w);
      skipped += n;
    }
    throw errors::MemoryEmbeddingDimensionError(static_cast<std::int64_t>(width), widths, skipped);
  }
  return ranking;
}

std::vector<RecordRef> Store::search(const std::vector<double>& embedding,
                                     const SearchOptions& options) {
  // The ranking (its vectors read through the cache or streamed) and the winners' rows read later
  // come from one stored state: a put committed between them would pair one state's vector with
  // another's content. A cold cache is built before, in a transaction of its own.
  warm_caches(false);
  Transaction snapshot(conn());
  Ranking ranking = rank(embedding, options);
  auto& scored = ranking.scored;
  const bool cache = ranking.cached;
  const auto limit = static_cast<std::size_t>(options.limit);
  std::vector<RecordRef> out;
  if (limit == 0) return out;
  auto ranks_before = [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return *a.key < *b.key;
  };
  const auto now = memory_now();
  // Only as much of the ranking as hydration needs is sorted; rows that vanished or expired
  // widen it by another window. Streamed winners are decoded from their stored text.
  const char* const columns = cache ? LEXICAL_COLUMNS : RECORD_COLUMNS;
  for (std::size_t start = 0; start < scored.size() && out.size() < limit;) {
    const std::size_t end = std::min(scored.size(), start + std::max<std::size_t>(limit, 1));
    std::partial_sort(scored.begin() + static_cast<std::ptrdiff_t>(start),
                      scored.begin() + static_cast<std::ptrdiff_t>(end), scored.end(),
                      ranks_before);
    for (std::size_t chunk = start; chunk < end && out.size() < limit; chunk += KEY_BATCH) {
      const std::size_t chunk_end = std::min(end, chunk + KEY_BATCH);
      Statement rows(conn().handle(), fmt::format("SELECT {} FROM memory_records WHERE {}", columns,
                                                  key_predicate(chunk_end - chunk)));
      int p = 1;
      for (std::size_t i = chunk; i < chunk_end; ++i) {
        rows.bind(p++, std::string_view(scored[i].key->tenant));
        rows.bind(p++, std::string_view(scored[i].key->id));
      }
      host::HashMap<RecordKey, RawRow, RecordKeyHash> found;
      while (rows.step()) {
        RawRow row = read_row(rows);
        RecordKey key{std::string(row[TENANT_COLUMN].s), std::string(row[0].s)};
        found.emplace(std::move(key), std::move(row));
      }
      for (std::size_t i = chunk; i < chunk_end && out.size() < limit; ++i) {
        auto row = found.find(*scored[i].key);
        if (row == found.end() || row_expired(row->second, now)) continue;
        out.push_back(shared(
            decode_row(row->second, cache ? std::optional(scored[i].vector) : std::nullopt)));
      }
    }
    start = end;
  }
  snapshot.commit();
  return out;
}

void Store::put_feedback(const Feedback& feedback, const std::string& tenant) {
  // The owner's test and the write are one statement: a judgement id stored under another tenant
  // matches no row to update, so the write changes nothing and the put is refused. A put of the
  // owner's replaces every column, as a new row would hold them.
  Statement stmt(conn().handle(),
                 "INSERT INTO memory_feedback (id, result_id, tenant, user_id, type, comment, "
                 "created_at, metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO "
                 "UPDATE SET result_id = excluded.result_id, user_id = excluded.user_id, type = "
                 "excluded.type, comment = excluded.comment, created_at = excluded.created_at, "
                 "metadata_json = excluded.metadata_json WHERE memory_feedback.tenant = "
                 "excluded.tenant");
  stmt.bind(1, std::string_view(feedback.id));
  stmt.bind(2, std::string_view(feedback.result_id));
  stmt.bind(3, std::string_view(tenant));
  stmt.bind(4, std::string_view(feedback.user_id));
  stmt.bind(5, std::string_view(host::to_string(feedback.type)));
  stmt.bind(6, std::string_view(feedback.comment));
  stmt.bind(7, std::string_view(feedback.timestamp));
  stmt.bind(8, std::string_view(host::json_dumps(feedback.metadata)));
  stmt.step();
  if (conn().changes() == 0) {
    throw ValueError(
        fmt::format("feedback {} is stored under another tenant", host::repr_string(feedback.id)));
  }
}

std::vector<Feedback> Store::list_feedback(const std::string& tenant, const FeedbackQuery& query) {
  std::string sql =
      "SELECT id, result_id, type, comment, created_at, user_id, metadata_json FROM "
      "memory_feedback WHERE tenant = ?";
  if (query.result_id) sql += " AND result_id = ?";
  if (query.user) sql += " AND user_id = ?";
  sql += " ORDER BY created_at LIMIT ?";
  Statement stmt(conn().handle(), sql);
  int p = 1;
  stmt.bind(p++, std::string_view(tenant));
  if (query.result_id) stmt.bind(p++, std::string_view(*query.result_id));
  if (query.user) stmt.bind(p++, std::string_view(*query.user));
  stmt.bind(p, query.limit);
  std::vector<Feedback> out;
  while (stmt.step()) {
    const auto metadata = stmt.text(6);
    out.push_back({.id = std::string(stmt.text(0)),
                   .result_id = std::string(stmt.text(1)),
                   .type = host::parse<FeedbackType>(stmt.text(2)),
                   .comment = std::string(stmt.text(3)),
                   .timestamp = std::string(stmt.text(4)),
                   .user_id = std::string(stmt.text(5)),
                   .metadata = host::json_loads(metadata.empty() ? "{}" : metadata)});
  }
  return out;
}

void Store::put_scoring_policy(const std::string& tenant, const Value& weights) {
  Statement stmt(conn().handle(),
                 "INSERT OR REPLACE INTO memory_scoring_policy (tenant, weights_json, updated_at) "
                 "VALUES (?, ?, ?)");
  stmt.bind(1, std::string_view(tenant));
  stmt.bind(2, std::string_view(host::json_dumps(weights)));
  stmt.bind(3, std::string_view(memory_now_text()));
  stmt.step();
}

std::optional<Value> Store::get_scoring_policy(const std::string& tenant) {
  Statement stmt(conn().handle(),
                 "SELECT weights_json FROM memory_scoring_policy WHERE tenant = ?");
  stmt.bind(1, std::string_view(tenant));
  if (!stmt.step()) return std::nullopt;
  return host::json_loads(stmt.text(0));
}

void Store::close() {
  db_.reset();
  cache_.invalidate();
  rows_.invalidate();
}

}  // namespace korvel::memory::backend::internal
