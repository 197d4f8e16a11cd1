#include "korvel/memory/backend/postgres/internal/statements.hpp"

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/memory/backend/internal/query_window.hpp"
#include "korvel/memory/backend/internal/record_columns.hpp"
#include "korvel/memory/backend/postgres/internal/row_codec.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"

namespace korvel::memory::backend::internal {
namespace {

// Live rows only: a record expires once more than `ttl` seconds have passed since `created_at`
// (one exactly `ttl` old is still live), by the clock of the process, as its own test reads it.
std::string live_clause(std::size_t now_placeholder) {
  return fmt::format("(ttl IS NULL OR created_at + ttl * INTERVAL '1 second' >= ${})",
                     now_placeholder);
}

// The SQL type of each record column, in column order, as the schema creates them.
constexpr const char* RECORD_COLUMN_TYPES[35] = {
    "text",      "text",      "text",      "text",      "integer", "jsonb",   "timestamp",
    "timestamp", "text",      "jsonb",     "text",      "text",    "text",    "text",
    "real",      "boolean",   "boolean",   "jsonb",     "jsonb",   "jsonb",   "jsonb",
    "real",      "real",      "real",      "jsonb",     "integer", "text",    "text",
    "timestamp", "timestamp", "timestamp", "timestamp", "boolean", "boolean", "boolean"};

// Every column but the key takes the written row's value.
std::string upsert_conflict_clause() {
  std::string updates;
  for (int i = 0; i < 35; ++i) {
    const std::string name = RECORD_COLUMN_NAMES[i];
    if (name == "id") continue;
    if (!updates.empty()) updates += ", ";
    updates += name + " = EXCLUDED." + name;
  }
  return " ON CONFLICT (tenant, id) DO UPDATE SET " + updates;
}

// The record columns by name. Reads name them rather than take `*`: a column another backend or a
// migration adds to the table changes no prepared read's result.
std::string column_list() {
  std::string columns;
  for (int i = 0; i < 35; ++i) {
    if (i) columns += ", ";
    columns += RECORD_COLUMN_NAMES[i];
  }
  return columns;
}

std::string upsert_text() {
  std::string placeholders;
  for (int i = 0; i < 35; ++i) {
    if (i) placeholders += ", ";
    placeholders += fmt::format("${}", i + 1);
    if (std::string_view(RECORD_COLUMN_NAMES[i]).ends_with("_json")) placeholders += "::jsonb";
  }
  return "INSERT INTO memory_records (" + column_list() + ") VALUES (" + placeholders + ")" +
         upsert_conflict_clause();
}

std::string upsert_within_quota_text() {
  std::string values;
  for (int i = 0; i < 35; ++i) {
    if (i) values += ", ";
    values += fmt::format("${}::{}", i + 1, RECORD_COLUMN_TYPES[i]);
  }
  const std::string now = "($37::timestamp + (statement_timestamp() - transaction_timestamp()))";
  return "WITH held AS (SELECT COUNT(*) AS live FROM memory_records WHERE tenant = $4::text AND "
         "(ttl IS NULL OR created_at + ttl * INTERVAL '1 second' >= " +
         now + ")), written AS (INSERT INTO memory_records (" + column_list() + ") SELECT " +
         values + " FROM held WHERE held.live < $36" + upsert_conflict_clause() +
         " RETURNING 1), counted AS (SELECT COUNT(*) AS rows FROM written) SELECT held.live, "
         "counted.rows, set_config('korvel.quota_written', counted.rows::text, true) FROM held, "
         "counted";
}

// One statement for many rows: each parameter is a column's values as an array of the
// column's own type, so every value is read as the single-row upsert reads it.
std::string upsert_many_text() {
  std::string arrays;
  for (int i = 0; i < 35; ++i) {
    if (i) arrays += ", ";
    arrays += fmt::format("${}::{}[]", i + 1, RECORD_COLUMN_TYPES[i]);
  }
  return "INSERT INTO memory_records (" + column_list() + ") SELECT * FROM unnest(" + arrays + ")" +
         upsert_conflict_clause();
}

// "SELECT <the record columns> FROM memory_records".
std::string select_records() { return "SELECT " + column_list() + " FROM memory_records"; }

}  // namespace

const std::vector<pg::Statement> SCHEMA_STATEMENTS = {
    {.text = "CREATE TABLE IF NOT EXISTS memory_records ("
             "id TEXT NOT NULL, "
             "content TEXT NOT NULL, "
             "memory_type TEXT NOT NULL, "
             "tenant TEXT NOT NULL DEFAULT 'default', "
             "version INTEGER NOT NULL DEFAULT 1, "
             "metadata_json JSONB NOT NULL DEFAULT '{}', "
             "created_at TIMESTAMP NOT NULL, "
             "updated_at TIMESTAMP NOT NULL, "
             "category TEXT DEFAULT '', "
             "tags_json JSONB DEFAULT '[]', "
             "user_id TEXT DEFAULT '', "
             "session_id TEXT, "
             "source_id TEXT DEFAULT '', "
             "source_type TEXT DEFAULT '', "
             "source_reliability REAL DEFAULT 0.5, "
             "is_confirmed BOOLEAN DEFAULT FALSE, "
             "is_disputed BOOLEAN DEFAULT FALSE, "
             "related_to_json JSONB DEFAULT '[]', "
             "derived_from_json JSONB DEFAULT '[]', "
             "contradicts_json JSONB DEFAULT '[]', "
             "supports_json JSONB DEFAULT '[]', "
             "importance_score REAL DEFAULT 0.0, "
             "confidence_score REAL DEFAULT 0.0, "
             "quality_score REAL DEFAULT 0.0, "
             "embedding_json JSONB, "
             "ttl INTEGER, "
             "lifecycle TEXT DEFAULT 'created', "
             "previous_version TEXT, "
             "accessed_at TIMESTAMP, "
             "expires_at TIMESTAMP, "
             "archived_at TIMESTAMP, "
             "deleted_at TIMESTAMP, "
             "needs_review BOOLEAN DEFAULT FALSE, "
             "is_archived BOOLEAN DEFAULT FALSE, "
             "is_deleted BOOLEAN DEFAULT FALSE, "
             "PRIMARY KEY (tenant, id))"},
    // A table an older version keyed by id alone is re-keyed on (tenant, id), in one statement
    // so that the drop and the add happen together or not at all.
    {.text = "DO $$\n"
             "BEGIN\n"
             "IF EXISTS (\n"
             "SELECT 1 FROM pg_index i\n"
             "JOIN pg_class c ON c.oid = i.indexrelid\n"
             "JOIN pg_attribute a ON a.attrelid = i.indrelid\n"
             "AND a.attnum = ANY(i.indkey)\n"
             "WHERE i.indrelid = 'memory_records'::regclass\n"
             "AND i.indisprimary\n"
             "GROUP BY c.relname\n"
             "HAVING COUNT(*) = 1\n"
             ") THEN\n"
             "ALTER TABLE memory_records\n"
             "DROP CONSTRAINT memory_records_pkey;\n"
             "ALTER TABLE memory_records\n"
             "ADD PRIMARY KEY (tenant, id);\n"
             "END IF;\n"
             "END $$;"},
    {.text = "CREATE INDEX IF NOT EXISTS idx_tenant ON memory_records(tenant)"},
    {.text = "CREATE INDEX IF NOT EXISTS idx_memory_type ON memory_records(memory_type)"},
    {.text = "CREATE INDEX IF NOT EXISTS idx_created_at ON memory_records(created_at)"},
    // Newest-first windows of one large tenant read this index in order instead of sorting.
    {.text = "CREATE INDEX IF NOT EXISTS idx_tenant_created ON memory_records(tenant, created_at)"},
    {.text = "CREATE TABLE IF NOT EXISTS memory_feedback ("
             "id TEXT PRIMARY KEY, "
             "result_id TEXT NOT NULL, "
             "tenant TEXT NOT NULL DEFAULT 'default', "
             "user_id TEXT DEFAULT '', "
             "type TEXT NOT NULL, "
             "comment TEXT DEFAULT '', "
             "created_at TEXT NOT NULL, "
             "metadata_json TEXT NOT NULL DEFAULT '{}')"},
    {.text = "CREATE INDEX IF NOT EXISTS idx_feedback_tenant_result ON memory_feedback(tenant, "
             "result_id)"},
    {.text = "CREATE TABLE IF NOT EXISTS memory_scoring_policy ("
             "tenant TEXT PRIMARY KEY, "
             "weights_json TEXT NOT NULL, "
             "updated_at TEXT NOT NULL)"},
};

// One key for every schema of the database: the extension is the database's, not a schema's.
const pg::Statement SCHEMA_LOCK{.name = "korvel_schema_lock",
                                .text = "SELECT pg_advisory_xact_lock(4766519282950931457)"};

const pg::Statement CREATE_VECTOR_EXTENSION{.text = "CREATE EXTENSION IF NOT EXISTS vector"};

pg::Statement add_vector_column(std::int64_t width) {
  return {.text = fmt::format(
              "ALTER TABLE memory_records ADD COLUMN IF NOT EXISTS embedding vector({})", width)};
}

const pg::Statement UPSERT_RECORD{.name = "korvel_upsert_record", .text = upsert_text()};
const pg::Statement LOCK_TENANT_QUOTA{
    .name = "korvel_lock_tenant_quota",
    .text = "SELECT pg_advisory_xact_lock(1801613176, hashtext($1))"};
const pg::Statement UPSERT_RECORD_WITHIN_QUOTA{.name = "korvel_upsert_record_within_quota",
                                               .text = upsert_within_quota_text()};
const pg::Statement SET_VECTOR_WITHIN_QUOTA{
    .name = "korvel_set_vector_within_quota",
    .text =
        "UPDATE memory_records SET embedding = $1::vector WHERE tenant = $2 AND id = $3 AND "
        "current_setting('korvel.quota_written') = '1'"};
const pg::Statement SET_VECTOR{
    .name = "korvel_set_vector",
    .text = "UPDATE memory_records SET embedding = $1::vector WHERE tenant = $2 AND id = $3"};
const pg::Statement UPSERT_RECORDS{.name = "korvel_upsert_records", .text = upsert_many_text()};
const pg::Statement SET_VECTORS{
    .name = "korvel_set_vectors",
    .text =
        "UPDATE memory_records AS m SET embedding = v.embedding::vector FROM "
        "unnest($1::text[], $2::text[], $3::text[]) AS v(embedding, tenant, id) "
        "WHERE m.tenant = v.tenant AND m.id = v.id"};
const pg::Statement GET_RECORD{.name = "korvel_get_record",
                               .text = select_records() + " WHERE id = $1 AND tenant = $2"};
const pg::Statement GET_BATCH{
    .name = "korvel_get_batch",
    .text = select_records() + " WHERE id = ANY($1::text[]) AND tenant = $2"};
const pg::Statement DELETE_RECORD{
    .name = "korvel_delete_record",
    .text = "DELETE FROM memory_records WHERE id = $1 AND tenant = $2"};
const pg::Statement COUNT_LIVE{
    .name = "korvel_count_live",
    .text = "SELECT COUNT(*) FROM memory_records WHERE tenant = $1 AND " + live_clause(2)};
const pg::Statement COUNT_LIVE_ALL{
    .name = "korvel_count_live_all",
    .text = "SELECT COUNT(*) FROM memory_records WHERE " + live_clause(1)};
const pg::Statement ENTRIES{.name = "korvel_entries",
                            .text = select_records() + " WHERE tenant = $1"};
const pg::Statement ENTRIES_ALL{.name = "korvel_entries_all", .text = select_records()};
// The process's clock decides expiry here as in every read, so a record that reads as live is
// never removed as expired, whatever the server's clock or TimeZone.
const pg::Statement DELETE_EXPIRED{
    .name = "korvel_delete_expired",
    .text =
        "DELETE FROM memory_records WHERE ttl IS NOT NULL AND created_at + ttl * INTERVAL '1 "
        "second' < $1 AND tenant = $2"};
const pg::Statement DELETE_EXPIRED_ALL{
    .name = "korvel_delete_expired_all",
    .text =
        "DELETE FROM memory_records WHERE ttl IS NOT NULL AND created_at + ttl * INTERVAL '1 "
        "second' < $1"};
const pg::Statement CLEAR{.name = "korvel_clear",
                          .text = "DELETE FROM memory_records WHERE tenant = $1"};
const pg::Statement CLEAR_ALL{.name = "korvel_clear_all", .text = "DELETE FROM memory_records"};
const pg::Statement TENANTS{.name = "korvel_tenants",
                            .text = "SELECT DISTINCT tenant FROM memory_records ORDER BY tenant"};

// A judgement id already stored under another tenant matches no row to update: the write
// changes nothing and the caller refuses it.
const pg::Statement PUT_FEEDBACK{
    .name = "korvel_put_feedback",
    .text =
        "INSERT INTO memory_feedback (id, result_id, tenant, user_id, type, comment, "
        "created_at, metadata_json) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) "
        "DO UPDATE SET type = EXCLUDED.type, comment = EXCLUDED.comment, metadata_json = "
        "EXCLUDED.metadata_json WHERE memory_feedback.tenant = EXCLUDED.tenant"};
const pg::Statement PUT_POLICY{
    .name = "korvel_put_policy",
    .text =
        "INSERT INTO memory_scoring_policy (tenant, weights_json, updated_at) VALUES ($1, $2, "
        "$3) ON CONFLICT (tenant) DO UPDATE SET weights_json = EXCLUDED.weights_json, "
        "updated_at = EXCLUDED.updated_at"};
const pg::Statement GET_POLICY{
    .name = "korvel_get_policy",
    .text = "SELECT weights_json FROM memory_scoring_policy WHERE tenant = $1"};

BuiltStatement query_statement(const QueryOptions& options, const host::Timestamp& now) {
  BuiltStatement built;
  std::vector<std::string> conditions;
  const auto next = [&built](pg::Param value) {
    built.params.push_back(std::move(value));
    return fmt::format("${}", built.params.size());
  };
  conditions.push_back("tenant = " + next(options.tenant.value_or(std::string(DEFAULT_TENANT))));
  if (!options.types.empty()) {
    std::vector<std::string> placeholders;
    for (MemoryType type : options.types) placeholders.push_back(next(host::to_string(type)));
    conditions.push_back(fmt::format("memory_type IN ({})", fmt::join(placeholders, ",")));
  }
  if (options.after && !options.after->empty()) {
    if (auto bound = parse_temporal_bound(*options.after)) {
      conditions.push_back("created_at >= " + next(timestamp_param(*bound)));
    }
  }
  if (options.before && !options.before->empty()) {
    if (auto bound = parse_temporal_bound(*options.before)) {
      conditions.push_back("created_at <= " + next(timestamp_param(*bound)));
    }
  }
  const auto days = days_window(now, options.within_days);
  if (days.cutoff) conditions.push_back("created_at >= " + next(timestamp_param(*days.cutoff)));
  if (days.admits_none) conditions.emplace_back("FALSE");
  next(timestamp_param(now));
  conditions.push_back(live_clause(built.params.size()));
  built.text = fmt::format("{} WHERE {} ORDER BY created_at DESC", select_records(),
                           fmt::join(conditions, " AND "));
  if (options.limit) built.text += fmt::format(" LIMIT {}", *options.limit);
  return built;
}

BuiltStatement search_statement(std::string vector_text, const SearchOptions& options,
                                const host::Timestamp& now) {
  BuiltStatement built;
  built.params.push_back(std::move(vector_text));
  built.params.push_back(options.tenant.value_or(std::string(DEFAULT_TENANT)));
  built.params.push_back(timestamp_param(now));
  built.text =
      select_records() + " WHERE embedding IS NOT NULL AND tenant = $2 AND " + live_clause(3) + " ";
  if (options.score_threshold) {
    built.params.push_back(host::repr_float(*options.score_threshold));
    built.text += fmt::format("AND (1 - (embedding <=> $1::vector)) >= ${} ", built.params.size());
  }
  built.params.push_back(std::to_string(options.limit));
  built.text +=
      fmt::format("ORDER BY embedding <=> $1::vector, tenant, id LIMIT ${}", built.params.size());
  return built;
}

BuiltStatement list_feedback_statement(std::string tenant, const FeedbackQuery& query) {
  BuiltStatement built;
  built.params.push_back(std::move(tenant));
  std::string conditions = "tenant = $1";
  if (query.result_id) {
    built.params.push_back(*query.result_id);
    conditions += fmt::format(" AND result_id = ${}", built.params.size());
  }
  if (query.user) {
    built.params.push_back(*query.user);
    conditions += fmt::format(" AND user_id = ${}", built.params.size());
  }
  built.params.push_back(std::to_string(query.limit));
  built.text = fmt::format("SELECT * FROM memory_feedback WHERE {} ORDER BY created_at LIMIT ${}",
                           conditions, built.params.size());
  return built;
}

}  // namespace korvel::memory::backend::internal
