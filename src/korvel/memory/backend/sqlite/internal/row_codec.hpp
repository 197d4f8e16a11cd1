// The one mapping between a `MemoryRecord` and a row of `memory_records`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/memory/backend/sqlite/internal/connection.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::backend::internal {

// The 35 record columns in table order, and the same list with the stored vector left out (read
// from the vector cache instead).
extern const char* const RECORD_COLUMNS;
extern const char* const LEXICAL_COLUMNS;
inline constexpr int COLUMN_COUNT = 35;
inline constexpr int EMBEDDING_COLUMN = 24;  // 0-based
inline constexpr int TENANT_COLUMN = 3;
inline constexpr int CREATED_COLUMN = 6;
inline constexpr int TTL_COLUMN = 25;
inline constexpr int IMPORTANCE_COLUMN = 21;

// One column value as SQLite returned it; `s` views the row's text.
struct Cell {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0.0;
  std::string_view s{};
};

// A row of the 35 record columns, kept raw so that decoding can wait: every text in one buffer,
// so a kept row costs one allocation beside itself.
class RawRow {
 public:
  RawRow() { types_.fill(SQLITE_NULL); }

  Cell operator[](int column) const {
    const auto c = static_cast<std::size_t>(column);
    const Slot& slot = slots_[c];
    const int type = types_[c];
    return {type, type == SQLITE_INTEGER ? slot.i : 0, type == SQLITE_FLOAT ? slot.d : 0.0,
            std::string_view(text_).substr(slot.offset, slot.size)};
  }

 private:
  friend RawRow read_row(const Statement& stmt);
  // A number or where the text lies; the column's type says which. Kept small: a scan holds a
  // row per candidate.
  struct Slot {
    union {
      std::int64_t i = 0;
      double d;
    };
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::array<Slot, 35> slots_{};
  std::array<std::uint8_t, 35> types_{};  // SQLITE_NULL and the other type codes fit a byte
  std::string text_;
};

RawRow read_row(const Statement& stmt);

// The texts of a row that the record does not hold as such (JSON, timestamps). One holder serves
// row after row, so their buffers are reused.
struct RowTexts {
  std::string metadata;
  std::string created_at;
  std::string updated_at;
  std::string tags;
  std::string related_to;
  std::string derived_from;
  std::string contradicts;
  std::string supports;
  std::string accessed_at;
  std::string expires_at;
  std::string archived_at;
  std::string deleted_at;
};

// Binds the 35 values of `record` at positions 1..35, its vector as `vector_text` (empty: NULL).
// Texts are bound in place, not copied: `record`, `vector_text` and `texts` must stay unchanged
// until the statement is reset.
void bind_record(Statement& stmt, const MemoryRecord& record, std::string_view vector_text,
                 RowTexts& texts);

// The record of `row`; its embedding is a copy of `cached` when given, else the row's stored
// vector. A column of another shape than this codec writes raises TypeError or ValueError naming
// the row's id and the column.
MemoryRecord decode_row(const RawRow& row, std::optional<std::span<const double>> cached);

// The stored text of a vector of finite values, written into `buffer` (which only grows, so a
// reused buffer is not cleared for every vector); answers the text, a view into `buffer`.
std::string_view write_vector_json(std::string& buffer, const std::vector<double>& vector);

// The stored vector text of the record `id` parsed; nullopt for NULL, empty text or an
// empty/false/zero value. TypeError or ValueError naming the record and the column for any other
// value but a list of numbers, or a text that is not JSON.
std::shared_ptr<const std::vector<double>> parse_vector(std::string_view raw, std::string_view id);

// The text the row stores for a timestamp.
std::string timestamp_text(const host::Timestamp& t);

// The timestamp a cell holds: its text (a BLOB's bytes read as text) as `fromisoformat` reads it.
// ValueError, naming the value, for a number.
host::Timestamp time_of(Cell c);

// True when the record of `created` with `ttl` has expired at `now`: strictly more than `ttl`
// seconds old, as `MemoryRecord::is_expired` decides.
bool expired(const host::Timestamp& created, std::int64_t ttl, const host::Timestamp& now);

// Column `column` of the statement's current row; its text is valid until the next step.
Cell cell_of(const Statement& stmt, int column);

// `expired` for the record `id` whose row holds `created` and `ttl` (NULL: it never expires),
// read as `decode_row` reads them, with its errors; `created_at`, when given, is `created`
// already read.
bool expired(std::string_view id, Cell created, Cell ttl,
             const std::optional<host::Timestamp>& created_at, const host::Timestamp& now);
// When a record lapses: once `expired(created, ttl, now)`.
struct Expiry {
  host::Timestamp created;
  std::int64_t ttl = 0;
};
// The expiry of the record `id` whose row holds `created` and `ttl`, read as `expired` reads
// them, with its errors; nullopt for a record that never expires.
std::optional<Expiry> expiry_of(std::string_view id, Cell created, Cell ttl);
// Orders expiries by when they lapse, exactly (no rounding lets two cross), and those that lapse
// at one instant by creation: two that compare equivalent are read alike by `expired` at every
// clock reading.
struct LapsesBefore {
  bool operator()(const Expiry& a, const Expiry& b) const;
};
// `expired` for the record of `row`.
bool row_expired(const RawRow& row, const host::Timestamp& now,
                 const std::optional<host::Timestamp>& created_at = std::nullopt);

// What a scoring view of a row reads beside its texts, read as `decode_row` reads it, with its
// errors; `type` and `created_at`, when given, are the row's already read.
struct ScoringColumns {
  MemoryType memory_type{};
  host::Timestamp created_at;
  double importance_score = 0.0;
};
ScoringColumns scoring_columns(const RawRow& row, std::optional<MemoryType> type,
                               std::optional<host::Timestamp> created_at);

}  // namespace korvel::memory::backend::internal
