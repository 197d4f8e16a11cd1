#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/internal/float_text.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/backend/internal/stored_field.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend::internal {

const char* const RECORD_COLUMNS =
    "id, content, memory_type, tenant, version, metadata_json, created_at, updated_at, category, "
    "tags_json, user_id, session_id, source_id, source_type, source_reliability, is_confirmed, "
    "is_disputed, related_to_json, derived_from_json, contradicts_json, supports_json, "
    "importance_score, confidence_score, quality_score, embedding_json, ttl, lifecycle, "
    "previous_version, accessed_at, expires_at, archived_at, deleted_at, needs_review, "
    "is_archived, is_deleted";

const char* const LEXICAL_COLUMNS =
    "id, content, memory_type, tenant, version, metadata_json, created_at, updated_at, category, "
    "tags_json, user_id, session_id, source_id, source_type, source_reliability, is_confirmed, "
    "is_disputed, related_to_json, derived_from_json, contradicts_json, supports_json, "
    "importance_score, confidence_score, quality_score, NULL, ttl, lifecycle, "
    "previous_version, accessed_at, expires_at, archived_at, deleted_at, needs_review, "
    "is_archived, is_deleted";

namespace {

bool is_empty(Cell c) { return c.type == SQLITE_NULL || (c.type == SQLITE_TEXT && c.s.empty()); }

std::string text_or_empty(Cell c) {
  return c.type == SQLITE_TEXT ? std::string(c.s) : std::string();
}

std::optional<std::string> optional_text(Cell c) {
  if (c.type == SQLITE_NULL) return std::nullopt;
  return std::string(c.s);
}

// A number column's value. SQLite keeps a BLOB as it was bound, never converting it, so a number
// another writer bound as bytes is read as the text those bytes spell, as a TEXT cell is.
double real_of(Cell c, double fallback) {
  switch (c.type) {
    case SQLITE_INTEGER:
      return static_cast<double>(c.i);
    case SQLITE_FLOAT:
      return c.d;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return stored_number<double>(c.s);
    default:
      return fallback;
  }
}

std::int64_t int_of(Cell c) {
  switch (c.type) {
    case SQLITE_FLOAT:
      // 2^63 is exact as a double; a float outside the range (or NaN) has no integer to take.
      if (!(c.d >= -0x1p63 && c.d < 0x1p63)) {
        throw ValueError(fmt::format("{} is out of range", host::repr_float(c.d)));
      }
      return static_cast<std::int64_t>(c.d);
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return stored_number<std::int64_t>(c.s);
    default:
      return c.i;
  }
}

bool truthy(Cell c) {
  switch (c.type) {
    case SQLITE_INTEGER:
      return c.i != 0;
    case SQLITE_FLOAT:
      return c.d != 0.0;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return !c.s.empty();
    default:
      return false;
  }
}

std::vector<std::string> list_of(Cell c) {
  if (is_empty(c) || c.s == "[]") return {};
  const Value v = host::json_loads(c.s);
  if (v.is_null()) return {};
  return stored_texts(v);
}

std::optional<host::Timestamp> optional_time(Cell c) {
  if (is_empty(c)) return std::nullopt;
  return time_of(c);
}

// `read(column)`, which sets `column` to each column it goes on to read; a library error it
// raises is rethrown naming the record `id` and the column read last.
template <class Read>
auto naming_column(std::string_view id, Read read) {
  int column = 0;
  try {
    return read(column);
  } catch (host::Exception& error) {
    rethrow_naming(error, id, column);
  }
}

}  // namespace

std::string timestamp_text(const host::Timestamp& t) { return t.isoformat(); }

host::Timestamp time_of(Cell c) {
  // A timestamp column has numeric affinity: a text such as '20240501' is stored as the number.
  // It holds no time this codec wrote, and a time bound compares it as a number, not as a time.
  if (c.type == SQLITE_INTEGER || c.type == SQLITE_FLOAT) {
    const Value stored = c.type == SQLITE_INTEGER ? Value(c.i) : Value(c.d);
    throw ValueError(fmt::format("Invalid isoformat string: {}", host::repr(stored)));
  }
  return host::Timestamp::fromisoformat(c.s);
}

bool expired(const host::Timestamp& created, std::int64_t ttl, const host::Timestamp& now) {
  return utc_instant(now).ms_since(utc_instant(created)) / 1000.0 > static_cast<double>(ttl);
}

Cell cell_of(const Statement& stmt, int column) {
  Cell c{.type = stmt.column_type(column)};
  if (c.type == SQLITE_INTEGER) {
    c.i = stmt.int64(column);
  } else if (c.type == SQLITE_FLOAT) {
    c.d = stmt.real(column);
  } else if (c.type != SQLITE_NULL) {
    c.s = stmt.text(column);
  }
  return c;
}

bool expired(std::string_view id, Cell created, Cell ttl,
             const std::optional<host::Timestamp>& created_at, const host::Timestamp& now) {
  if (ttl.type == SQLITE_NULL) return false;
  return naming_column(id, [&](int& column) {
    column = TTL_COLUMN;
    const std::int64_t limit = int_of(ttl);
    column = CREATED_COLUMN;
    return expired(created_at ? *created_at : time_of(created), limit, now);
  });
}

std::optional<Expiry> expiry_of(std::string_view id, Cell created, Cell ttl) {
  if (ttl.type == SQLITE_NULL) return std::nullopt;
  return naming_column(id, [&](int& column) {
    column = TTL_COLUMN;
    const std::int64_t limit = int_of(ttl);
    column = CREATED_COLUMN;
    return Expiry{.created = time_of(created), .ttl = limit};
  });
}

bool LapsesBefore::operator()(const Expiry& a, const Expiry& b) const {
  // created + ttl in whole seconds and the microseconds past them, so that no instant out of the
  // timestamp range is formed. A ttl beyond 2^62 seconds either way is held there: the record is
  // past every clock reading, or lapsed before any, just the same.
  static constexpr std::int64_t kFar = std::int64_t{1} << 62;
  const auto lapse = [](const Expiry& e) {
    const std::int64_t us = utc_instant(e.created).epoch_us();
    const std::int64_t micro = (us % 1'000'000 + 1'000'000) % 1'000'000;
    const std::int64_t seconds = (us - micro) / 1'000'000 + std::clamp(e.ttl, -kFar, kFar);
    return std::tuple(seconds, micro, us);
  };
  return lapse(a) < lapse(b);
}

bool row_expired(const RawRow& row, const host::Timestamp& now,
                 const std::optional<host::Timestamp>& created_at) {
  return expired(row[0].s, row[CREATED_COLUMN], row[TTL_COLUMN], created_at, now);
}

ScoringColumns scoring_columns(const RawRow& row, std::optional<MemoryType> type,
                               std::optional<host::Timestamp> created_at) {
  return naming_column(row[0].s, [&](int& column) {
    column = 2;
    ScoringColumns read{.memory_type = type ? *type : host::parse<MemoryType>(row[2].s)};
    column = CREATED_COLUMN;
    read.created_at = created_at ? *created_at : time_of(row[CREATED_COLUMN]);
    column = IMPORTANCE_COLUMN;
    read.importance_score = real_of(row[IMPORTANCE_COLUMN], 0.0);
    return read;
  });
}

RawRow read_row(const Statement& stmt) {
  RawRow row;
  // Texts are viewed first and copied once into a buffer of their exact size: a stored vector
  // alone is thousands of bytes, and growing the buffer step by step copied it several times.
  std::array<std::string_view, COLUMN_COUNT> texts{};
  std::size_t bytes = 0;
  for (int i = 0; i < COLUMN_COUNT; ++i) {
    const auto c = static_cast<std::size_t>(i);
    const int type = stmt.column_type(i);
    row.types_[c] = static_cast<std::uint8_t>(type);
    if (type == SQLITE_INTEGER) {
      row.slots_[c].i = stmt.int64(i);
    } else if (type == SQLITE_FLOAT) {
      row.slots_[c].d = stmt.real(i);
    } else if (type != SQLITE_NULL) {
      texts[c] = stmt.text(i);
      bytes += texts[c].size();
    }
  }
  row.text_.reserve(bytes);
  for (std::size_t c = 0; c < texts.size(); ++c) {
    if (texts[c].empty()) continue;
    row.slots_[c].offset = static_cast<std::uint32_t>(row.text_.size());
    row.slots_[c].size = static_cast<std::uint32_t>(texts[c].size());
    row.text_.append(texts[c]);
  }
  return row;
}

void bind_record(Statement& stmt, const MemoryRecord& r, std::string_view vector_text,
                 RowTexts& texts) {
  // Empty lists and objects, the common case, are bound from constants.
  auto bind_list = [&stmt](int i, const std::vector<std::string>& items, std::string& text) {
    if (items.empty()) {
      stmt.bind_in_place(i, "[]");
      return;
    }
    text = host::json_dumps(Value(items));
    stmt.bind_in_place(i, text);
  };
  auto bind_time = [&stmt](int i, const host::Timestamp& t, std::string& text) {
    text = timestamp_text(t);
    stmt.bind_in_place(i, text);
  };
  auto bind_optional_time = [&](int i, const std::optional<host::Timestamp>& t, std::string& text) {
    if (t) {
      bind_time(i, *t, text);
    } else {
      stmt.bind_null(i);
    }
  };
  stmt.bind_in_place(1, r.id);
  stmt.bind_in_place(2, r.content);
  stmt.bind_in_place(3, host::to_string(r.memory_type));
  stmt.bind_in_place(4, r.tenant);
  stmt.bind(5, r.version);
  if (r.metadata.is_object() && r.metadata.empty()) {
    stmt.bind_in_place(6, "{}");
  } else {
    texts.metadata = host::json_dumps(r.metadata);
    stmt.bind_in_place(6, texts.metadata);
  }
  bind_time(7, r.created_at, texts.created_at);
  bind_time(8, r.updated_at, texts.updated_at);
  stmt.bind_in_place(9, r.category);
  bind_list(10, r.tags, texts.tags);
  stmt.bind_in_place(11, r.user_id);
  stmt.bind_in_place(12, r.session_id);
  stmt.bind_in_place(13, r.source_id);
  stmt.bind_in_place(14, r.source_type);
  stmt.bind(15, r.source_reliability);
  stmt.bind(16, std::int64_t{r.is_confirmed});
  stmt.bind(17, std::int64_t{r.is_disputed});
  bind_list(18, r.related_to, texts.related_to);
  bind_list(19, r.derived_from, texts.derived_from);
  bind_list(20, r.contradicts, texts.contradicts);
  bind_list(21, r.supports, texts.supports);
  stmt.bind(22, r.importance_score);
  stmt.bind(23, r.confidence_score);
  stmt.bind(24, r.quality_score);
  if (vector_text.empty()) {
    stmt.bind_null(25);
  } else {
    stmt.bind_in_place(25, vector_text);
  }
  if (r.ttl) {
    stmt.bind(26, *r.ttl);
  } else {
    stmt.bind_null(26);
  }
  stmt.bind_in_place(27, host::to_string(r.lifecycle));
  stmt.bind_in_place(28, r.previous_version);
  bind_optional_time(29, r.accessed_at, texts.accessed_at);
  bind_optional_time(30, r.expires_at, texts.expires_at);
  bind_optional_time(31, r.archived_at, texts.archived_at);
  bind_optional_time(32, r.deleted_at, texts.deleted_at);
  stmt.bind(33, std::int64_t{r.needs_review});
  stmt.bind(34, std::int64_t{r.is_archived});
  stmt.bind(35, std::int64_t{r.is_deleted});
}

std::string_view write_vector_json(std::string& buffer, const std::vector<double>& vector) {
  // The JSON writer's own form for a list of finite floats, written straight into the buffer.
  const std::size_t room = host::internal::float_list_repr_capacity(vector.size());
  if (buffer.size() < room) buffer.resize(room);
  const char* end = host::internal::write_float_list_repr(buffer.data(), vector);
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

namespace {

// "[n, n, ...]" of plain numbers read directly; nullopt for any other text.
std::optional<std::vector<double>> read_plain_vector(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '[' || raw.back() != ']') return std::nullopt;
  std::vector<double> out;
  const char* p = raw.data() + 1;
  const char* end = raw.data() + raw.size() - 1;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    if (p == end) break;
    double v = 0.0;
    const auto [next, error] = std::from_chars(p, end, v);
    if (error != std::errc() || (next < end && *next != ',' && *next != ' ')) return std::nullopt;
    out.push_back(v);
    p = next;
  }
  return out;
}

std::shared_ptr<const std::vector<double>> read_vector(std::string_view raw) {
  if (raw.empty()) return nullptr;
  if (auto plain = read_plain_vector(raw)) {
    if (plain->empty()) return nullptr;
    return std::make_shared<const std::vector<double>>(std::move(*plain));
  }
  const Value v = host::json_loads(raw);
  // Any other value that is something (5, "x", {"a": 1}) is no vector.
  if (v.is_array() ? v.empty() : !host::truthy(v)) return nullptr;
  return std::make_shared<const std::vector<double>>(stored_numbers(v));
}

MemoryRecord decode(const RawRow& row, std::optional<std::span<const double>> cached, int& column) {
  auto at = [&row, &column](int i) {
    column = i;
    return row[i];
  };
  MemoryRecord r;
  r.id = text_or_empty(at(0));
  r.content = text_or_empty(at(1));
  r.memory_type = host::parse<MemoryType>(at(2).s);
  r.tenant = text_or_empty(at(3));
  r.version = int_of(at(4));
  r.metadata = at(5).s == "{}" ? Value::object() : host::json_loads(at(5).s);
  r.created_at = time_of(at(6));
  r.updated_at = time_of(at(7));
  r.category = text_or_empty(at(8));
  r.tags = list_of(at(9));
  r.user_id = text_or_empty(at(10));
  r.session_id = optional_text(at(11));
  r.source_id = text_or_empty(at(12));
  r.source_type = text_or_empty(at(13));
  r.source_reliability = real_of(at(14), 0.5);
  r.is_confirmed = truthy(at(15));
  r.is_disputed = truthy(at(16));
  r.related_to = list_of(at(17));
  r.derived_from = list_of(at(18));
  r.contradicts = list_of(at(19));
  r.supports = list_of(at(20));
  r.importance_score = real_of(at(21), 0.0);
  r.confidence_score = real_of(at(22), 0.0);
  r.quality_score = real_of(at(23), 0.0);
  if (cached) {
    r.embedding.emplace(cached->begin(), cached->end());
  } else if (auto parsed = read_vector(at(EMBEDDING_COLUMN).s)) {
    r.embedding = *parsed;
  }
  if (at(TTL_COLUMN).type != SQLITE_NULL) r.ttl = int_of(at(TTL_COLUMN));
  r.lifecycle = is_empty(at(26)) ? LifecycleState::CREATED : host::parse<LifecycleState>(at(26).s);
  r.previous_version = optional_text(at(27));
  r.accessed_at = optional_time(at(28));
  r.expires_at = optional_time(at(29));
  r.archived_at = optional_time(at(30));
  r.deleted_at = optional_time(at(31));
  r.needs_review = truthy(at(32));
  r.is_archived = truthy(at(33));
  r.is_deleted = truthy(at(34));
  return r;
}

}  // namespace

std::shared_ptr<const std::vector<double>> parse_vector(std::string_view raw, std::string_view id) {
  return naming_column(id, [raw](int& column) {
    column = EMBEDDING_COLUMN;
    return read_vector(raw);
  });
}

MemoryRecord decode_row(const RawRow& row, std::optional<std::span<const double>> cached) {
  return naming_column(row[0].s, [&](int& column) { return decode(row, cached, column); });
}

}  // namespace korvel::memory::backend::internal
