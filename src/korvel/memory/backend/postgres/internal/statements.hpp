// The SQL of the PostgreSQL memory backend: the fixed statements, prepared once per connection,
// and the two statements built from a call's filters. Values are always `$n` parameters; only
// integers (a LIMIT, a vector width) enter a statement's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/infrastructure/postgres/statement.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::memory::backend::internal {

namespace pg = korvel::infrastructure::postgres;

// The schema, in the order it runs, each statement committed on its own after SCHEMA_LOCK in its
// transaction.
extern const std::vector<pg::Statement> SCHEMA_STATEMENTS;
// Waits, for the rest of its transaction, for every other schema statement of any backend on the
// database: two creators at once would both find a table missing and the second fail with a
// unique violation, IF NOT EXISTS or not.
extern const pg::Statement SCHEMA_LOCK;
extern const pg::Statement CREATE_VECTOR_EXTENSION;
// The vector column of `width` dimensions.
pg::Statement add_vector_column(std::int64_t width);

// Records. Live-only statements take "now" (naive UTC) as their last parameter.
extern const pg::Statement UPSERT_RECORD;  // the 35 columns
extern const pg::Statement SET_VECTOR;     // vector text or NULL, tenant, id
// Waits, for the rest of its transaction, for every other quota write of the tenant (its one
// parameter) in any process on the database; the lock is keyed by a hash of the tenant, so two
// tenants rarely share one, and then only take turns.
extern const pg::Statement LOCK_TENANT_QUOTA;
// UPSERT_RECORD while the record's tenant holds fewer live records than a limit, counted in the
// same statement: the 35 columns, then the limit and "now". Run after LOCK_TENANT_QUOTA in one
// transaction, so the count sees every quota write of the tenant committed before. "Now" is moved
// on by the time the transaction waited before the statement began (the lock), so expiry is judged
// as of when the lock is held. One row: the live records counted and the rows written (0 or 1).
extern const pg::Statement UPSERT_RECORD_WITHIN_QUOTA;
// SET_VECTOR after UPSERT_RECORD_WITHIN_QUOTA in its transaction: only when that wrote the row.
extern const pg::Statement SET_VECTOR_WITHIN_QUOTA;
// The same for many rows of distinct keys, each parameter an array with one element per row: the
// 35 columns (`record_array_params`), and vector texts or NULLs, tenants, ids.
extern const pg::Statement UPSERT_RECORDS;
extern const pg::Statement SET_VECTORS;
extern const pg::Statement GET_RECORD;      // id, tenant
extern const pg::Statement GET_BATCH;       // ids as a text array, tenant
extern const pg::Statement DELETE_RECORD;   // id, tenant
extern const pg::Statement COUNT_LIVE;      // tenant, now
extern const pg::Statement COUNT_LIVE_ALL;  // now
extern const pg::Statement ENTRIES;         // tenant
extern const pg::Statement ENTRIES_ALL;
extern const pg::Statement DELETE_EXPIRED;      // now, tenant
extern const pg::Statement DELETE_EXPIRED_ALL;  // now
extern const pg::Statement CLEAR;               // tenant
extern const pg::Statement CLEAR_ALL;
extern const pg::Statement TENANTS;

// Feedback and scoring policies.
extern const pg::Statement PUT_FEEDBACK;  // id, result_id, tenant, user_id, type, comment, at, meta
extern const pg::Statement PUT_POLICY;    // tenant, weights, updated_at
extern const pg::Statement GET_POLICY;    // tenant

// A statement built for one call, with its parameters in placeholder order.
struct BuiltStatement {
  std::string text{};
  pg::Params params{};
};

// The live records of the tenant (absent: the default tenant) passing the filters, newest
// first, expired ones dropped before the limit applies.
BuiltStatement query_statement(const QueryOptions& options, const host::Timestamp& now);

// The live records with a vector, most similar to `vector_text` first (ties by tenant, id).
BuiltStatement search_statement(std::string vector_text, const SearchOptions& options,
                                const host::Timestamp& now);

// The tenant's judgements, oldest first.
BuiltStatement list_feedback_statement(std::string tenant, const FeedbackQuery& query);

}  // namespace korvel::memory::backend::internal
