#include "korvel/memory/backend/postgres/internal/row_codec.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/backend/internal/record_columns.hpp"
#include "korvel/memory/backend/internal/stored_field.hpp"

namespace korvel::memory::backend::internal {

namespace {

pg::Param optional_timestamp(const std::optional<host::Timestamp>& t) {
  if (!t) return std::nullopt;
  return timestamp_param(*t);
}

std::string list_json(const std::vector<std::string>& items) {
  return items.empty() ? "[]" : host::json_dumps(Value(items));
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The positions of the 35 columns in one result.
std::array<int, 35> column_positions(const pg::Result& result) {
  std::array<int, 35> positions{};
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // A table this backend created holds the columns in this order.
    const int at = static_cast<int>(i);
    positions[i] = result.column_name(at) == RECORD_COLUMN_NAMES[i]
                       ? at
                       : result.column(RECORD_COLUMN_NAMES[i]);
    if (positions[i] < 0) {
      throw KeyError(fmt::format("memory_records row has no column {}",
                                 host::repr_string(RECORD_COLUMN_NAMES[i])));
    }
  }
  return positions;
}

// Reads one row through its column positions, keeping which column it read last, so that an
// error of the row's decoding can name it.
class RowReader {
 public:
  RowReader(const pg::Result& result, const std::array<int, 35>& positions, int row)
      : result_(result), positions_(positions), row_(row) {}

  std::optional<std::string_view> raw(int column) const {
    column_ = column;
    return result_.optional_text(row_, positions_[static_cast<std::size_t>(column)]);
  }
  std::string_view id() const { return result_.optional_text(row_, positions_[0]).value_or(""); }
  int last_column() const { return column_; }
  std::string text(int column) const { return std::string(raw(column).value_or("")); }
  std::optional<std::string> optional_text(int column) const {
    auto value = raw(column);
    if (!value) return std::nullopt;
    return std::string(*value);
  }
  double real(int column, double fallback) const {
    auto value = raw(column);
    return value ? stored_number<double>(*value) : fallback;
  }
  bool flag(int column) const { return raw(column).value_or("f") == "t"; }
  std::optional<host::Timestamp> time(int column) const {
    auto value = raw(column);
    if (!value) return std::nullopt;
    return parse_timestamp(*value);
  }
  // A time every record has; a row another writer left without one cannot become a record.
  host::Timestamp required_time(int column) const {
    auto value = time(column);
    if (!value) throw ValueError("NULL, but every record has one");
    return *value;
  }
  std::vector<std::string> list(int column) const {
    auto value = raw(column);
    if (!value || value->empty() || *value == "[]") return {};
    const Value parsed = host::json_loads(*value);
    if (parsed.is_null() || parsed.empty()) return {};
    return stored_texts(parsed);
  }

 private:
  const pg::Result& result_;
  const std::array<int, 35>& positions_;
  int row_;
  mutable int column_ = 0;
};

MemoryRecord decode(const RowReader& row) {
  MemoryRecord r;
  r.id = row.text(0);
  r.content = row.text(1);
  r.memory_type = host::parse<MemoryType>(row.text(2));
  r.tenant = row.text(3);
  r.version = stored_number<std::int64_t>(row.raw(4).value_or("1"));
  r.metadata = host::json_loads(row.raw(5).value_or("{}"));
  r.created_at = row.required_time(6);
  r.updated_at = row.required_time(7);
  r.category = row.text(8);
  r.tags = row.list(9);
  r.user_id = row.text(10);
  r.session_id = row.optional_text(11);
  r.source_id = row.text(12);
  r.source_type = row.text(13);
  r.source_reliability = row.real(14, 0.5);
  r.is_confirmed = row.flag(15);
  r.is_disputed = row.flag(16);
  r.related_to = row.list(17);
  r.derived_from = row.list(18);
  r.contradicts = row.list(19);
  r.supports = row.list(20);
  r.importance_score = row.real(21, 0.0);
  r.confidence_score = row.real(22, 0.0);
  r.quality_score = row.real(23, 0.0);
  if (auto embedding = row.raw(24); embedding && !embedding->empty()) {
    const Value parsed = host::json_loads(*embedding);
    if (!parsed.is_null()) r.embedding = stored_numbers(parsed);
  }
  if (auto ttl = row.raw(25)) r.ttl = stored_number<std::int64_t>(*ttl);
  const std::string lifecycle = row.text(26);
  r.lifecycle =
      lifecycle.empty() ? LifecycleState::CREATED : host::parse<LifecycleState>(lifecycle);
  r.previous_version = row.optional_text(27);
  r.accessed_at = row.time(28);
  r.expires_at = row.time(29);
  r.archived_at = row.time(30);
  r.deleted_at = row.time(31);
  r.needs_review = row.flag(32);
  r.is_archived = row.flag(33);
  r.is_deleted = row.flag(34);
  return r;
}

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

pg::Params record_params(const MemoryRecord& r) {
  pg::Params params;
  params.reserve(35);
  params.emplace_back(r.id);
  params.emplace_back(r.content);
  params.emplace_back(host::to_string(r.memory_type));
  params.emplace_back(r.tenant);
  params.emplace_back(std::to_string(r.version));
  params.emplace_back(host::json_dumps(r.metadata));
  params.emplace_back(timestamp_param(r.created_at));
  params.emplace_back(timestamp_param(r.updated_at));
  params.emplace_back(r.category);
  params.emplace_back(list_json(r.tags));
  params.emplace_back(r.user_id);
  params.emplace_back(r.session_id);
  params.emplace_back(r.source_id);
  params.emplace_back(r.source_type);
  params.emplace_back(host::repr_float(r.source_reliability));
  params.emplace_back(flag(r.is_confirmed));
  params.emplace_back(flag(r.is_disputed));
  params.emplace_back(list_json(r.related_to));
  params.emplace_back(list_json(r.derived_from));
  params.emplace_back(list_json(r.contradicts));
  params.emplace_back(list_json(r.supports));
  params.emplace_back(host::repr_float(r.importance_score));
  params.emplace_back(host::repr_float(r.confidence_score));
  params.emplace_back(host::repr_float(r.quality_score));
  if (r.embedding && !r.embedding->empty()) {
    params.emplace_back(host::json_dumps(Value(*r.embedding)));
  } else {
    params.emplace_back(std::nullopt);
  }
  params.emplace_back(r.ttl ? pg::Param(std::to_string(*r.ttl)) : std::nullopt);
  params.emplace_back(host::to_string(r.lifecycle));
  params.emplace_back(r.previous_version);
  params.push_back(optional_timestamp(r.accessed_at));
  params.push_back(optional_timestamp(r.expires_at));
  params.push_back(optional_timestamp(r.archived_at));
  params.push_back(optional_timestamp(r.deleted_at));
  params.emplace_back(flag(r.needs_review));
  params.emplace_back(flag(r.is_archived));
  params.emplace_back(flag(r.is_deleted));
  return params;
}

pg::Params column_arrays(std::size_t columns, std::size_t rows,
                         const std::function<pg::Params(std::size_t)>& row_at) {
  std::vector<std::string> arrays(columns, "{");
  for (std::size_t at = 0; at < rows; ++at) {
    const pg::Params row = row_at(at);
    for (std::size_t i = 0; i < columns; ++i) {
      if (at) arrays[i] += ',';
      append_array_element(arrays[i], row[i]);
    }
  }
  pg::Params params;
  params.reserve(columns);
  for (auto& array : arrays) params.emplace_back(std::move(array += '}'));
  return params;
}

pg::Params record_array_params(std::span<const MemoryRecord> records) {
  return column_arrays(35, records.size(),
                       [records](std::size_t at) { return record_params(records[at]); });
}

std::vector<MemoryRecord> decode_records(const pg::Result& result) {
  std::vector<MemoryRecord> records;
  if (result.rows() == 0) return records;
  const auto positions = column_positions(result);
  records.reserve(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    const RowReader reader(result, positions, row);
    try {
      records.push_back(decode(reader));
    } catch (host::Exception& error) {
      rethrow_naming(error, reader.id(), reader.last_column());
    }
  }
  return records;
}

std::string vector_literal(const std::vector<double>& embedding) {
  for (double v : embedding) {
    if (std::isnan(v) || std::isinf(v)) {
      throw ValueError(fmt::format(
          "embedding contains a non-finite component ({}); pgvector distance ordering requires "
          "finite floats",
          host::repr_float(v)));
    }
  }
  std::string out = "[";
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    if (i) out += ',';
    out += host::repr_float(embedding[i]);
  }
  out += ']';
  return out;
}

std::string timestamp_param(const host::Timestamp& t) { return t.as_naive().isoformat(' '); }

host::Timestamp parse_timestamp(std::string_view text) {
  // The server's ISO output, "YYYY-MM-DD HH:MM:SS" and up to six fraction digits, read directly.
  if (text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
      text[16] == ':') {
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    int micro = 0;
    bool plain = year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0;
    if (plain && text.size() > 19) {
      const std::size_t fraction = text.size() - 20;
      plain = text[19] == '.' && fraction >= 1 && fraction <= 6;
      if (plain) {
        micro = digits(text, 20, fraction);
        for (std::size_t i = fraction; i < 6; ++i) micro *= 10;
        plain = micro >= 0;
      }
    }
    if (plain) return host::Timestamp::naive(year, month, day, hour, minute, second, micro);
  }
  return host::Timestamp::fromisoformat(text).as_naive();
}

std::string text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_array_element(out, items[i]);
  }
  out += '}';
  return out;
}

void append_array_element(std::string& array, std::optional<std::string_view> value) {
  if (!value) {
    array += "NULL";
    return;
  }
  array += '"';
  std::size_t from = 0;
  for (std::size_t special; (special = value->find_first_of("\"\\", from)) != value->npos;) {
    array.append(value->substr(from, special - from));
    array += '\\';
    array += (*value)[special];
    from = special + 1;
  }
  array.append(value->substr(from));
  array += '"';
}

}  // namespace korvel::memory::backend::internal
