#include "korvel/memory/backend/redis/internal/hash_format.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

// The field names in write order; a field's number is its place here.
constexpr std::array<std::string_view, 35> kFields = {
    "id",           "content",          "memory_type",      "tenant",        "version",
    "metadata",     "created_at",       "updated_at",       "category",      "tags",
    "user_id",      "session_id",       "source_id",        "source_type",   "source_reliability",
    "is_confirmed", "is_disputed",      "related_to",       "derived_from",  "contradicts",
    "supports",     "importance_score", "confidence_score", "quality_score", "embedding",
    "ttl",          "lifecycle",        "previous_version", "accessed_at",   "expires_at",
    "archived_at",  "deleted_at",       "needs_review",     "is_archived",   "is_deleted"};

std::string flag(bool value) { return value ? "True" : "False"; }

std::string json_list(const std::vector<std::string>& items) {
  return host::json_dumps(Value(items));
}

std::string optional_text(const std::optional<std::string>& text) { return text.value_or(""); }

std::string optional_time(const std::optional<host::Timestamp>& time) {
  return time ? time->isoformat() : "";
}

// Field numbers by name in an open-addressed table keyed on a name's length and end letters,
// laid out at compile time: every read looks up 35 names, and hashing each whole name cost more
// than the rest of the lookup.
constexpr std::size_t kSlotCount = 128;

constexpr std::size_t slot_of(std::string_view name) {
  return (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
          static_cast<unsigned char>(name.back())) %
         kSlotCount;
}

constexpr auto kFieldSlots = [] {
  std::array<int, kSlotCount> slots{};
  slots.fill(-1);
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    std::size_t slot = slot_of(kFields[i]);
    while (slots[slot] != -1) slot = (slot + 1) % kSlotCount;
    slots[slot] = static_cast<int>(i);
  }
  return slots;
}();

std::optional<std::size_t> field_number(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t slot = slot_of(name); kFieldSlots[slot] != -1; slot = (slot + 1) % kSlotCount) {
    const auto field = static_cast<std::size_t>(kFieldSlots[slot]);
    if (kFields[field] == name) return field;
  }
  return std::nullopt;
}

// The stored values of one hash, by field number.
class Fields {
 public:
  explicit Fields(const HashPairs& pairs) {
    for (const auto& [name, value] : pairs) {
      if (const auto field = field_number(name)) values_[*field] = value;
    }
  }

  std::string_view required(std::size_t field) const {
    if (!values_[field]) throw KeyError(host::repr_string(kFields[field]));
    return *values_[field];
  }
  std::string_view or_else(std::size_t field, std::string_view fallback) const {
    return values_[field].value_or(fallback);
  }
  // Absent when the field is missing or empty.
  std::optional<std::string_view> present(std::size_t field) const {
    if (!values_[field] || values_[field]->empty()) return std::nullopt;
    return values_[field];
  }

 private:
  std::array<std::optional<std::string_view>, kFields.size()> values_{};
};

std::int64_t integer(std::string_view text, std::string_view field) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (begin == end || error != std::errc() || stop != end) {
    throw ValueError(fmt::format("field {}: invalid literal for int() with base 10: {}", field,
                                 host::repr_string(text)));
  }
  return value;
}

double number(std::string_view text, std::string_view field) {
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // Out-of-range magnitudes read as their infinity or zero, as a float parse does.
  if (begin == end || (error != std::errc() && error != std::errc::result_out_of_range) ||
      stop != end) {
    throw ValueError(fmt::format("field {}: could not convert string to float: {}", field,
                                 host::repr_string(text)));
  }
  return value;
}

host::Timestamp timestamp(std::string_view text) { return host::Timestamp::fromisoformat(text); }

std::vector<std::string> text_list(std::string_view json, std::string_view field) {
  if (json == "[]") return {};  // most lists are empty: no parse for them
  const Value value = host::json_loads(json);
  std::vector<std::string> out;
  if (value.is_array()) {
    out.reserve(value.size());
    for (const auto& item : value) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == value.size()) return out;
  }
  throw ValueError(fmt::format("field {} must hold a JSON list of texts", field));
}

std::optional<std::vector<double>> vector_or_null(std::string_view json) {
  if (json == "null") return std::nullopt;
  const Value value = host::json_loads(json);
  if (value.is_null()) return std::nullopt;
  std::vector<double> out;
  if (value.is_array()) {
    out.reserve(value.size());
    for (const auto& item : value) {
      if (!item.is_number()) break;
      out.push_back(item.get<double>());
    }
    if (out.size() == value.size()) return out;
  }
  throw ValueError("field embedding must hold a JSON list of numbers or null");
}

}  // namespace

std::vector<std::string> to_redis_hash(const MemoryRecord& r) {
  std::vector<std::string> values = {
      r.id,
      r.content,
      host::to_string(r.memory_type),
      r.tenant,
      std::to_string(r.version),
      host::json_dumps(r.metadata),
      r.created_at.isoformat(),
      r.updated_at.isoformat(),
      r.category,
      json_list(r.tags),
      r.user_id,
      optional_text(r.session_id),
      r.source_id,
      r.source_type,
      host::repr_float(r.source_reliability),
      flag(r.is_confirmed),
      flag(r.is_disputed),
      json_list(r.related_to),
      json_list(r.derived_from),
      json_list(r.contradicts),
      json_list(r.supports),
      host::repr_float(r.importance_score),
      host::repr_float(r.confidence_score),
      host::repr_float(r.quality_score),
      r.embedding ? host::json_dumps(Value(*r.embedding)) : "null",
      r.ttl ? std::to_string(*r.ttl) : "",
      host::to_string(r.lifecycle),
      optional_text(r.previous_version),
      optional_time(r.accessed_at),
      optional_time(r.expires_at),
      optional_time(r.archived_at),
      optional_time(r.deleted_at),
      flag(r.needs_review),
      flag(r.is_archived),
      flag(r.is_deleted),
  };
  std::vector<std::string> flat;
  flat.reserve(2 * kFields.size());
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    flat.emplace_back(kFields[i]);
    flat.push_back(std::move(values[i]));
  }
  return flat;
}

MemoryRecord from_redis_hash(const HashPairs& pairs) {
  const Fields f(pairs);
  auto text = [&](std::size_t field) { return std::string(f.or_else(field, "")); };
  auto flag_of = [&](std::size_t field) { return f.or_else(field, "False") == "True"; };
  auto list = [&](std::size_t field) { return text_list(f.or_else(field, "[]"), kFields[field]); };
  auto score = [&](std::size_t field, std::string_view fallback) {
    return number(f.or_else(field, fallback), kFields[field]);
  };
  auto optional_string = [&](std::size_t field) -> std::optional<std::string> {
    if (auto value = f.present(field)) return std::string(*value);
    return std::nullopt;
  };
  auto optional_timestamp = [&](std::size_t field) -> std::optional<host::Timestamp> {
    if (auto value = f.present(field)) return timestamp(*value);
    return std::nullopt;
  };

  MemoryRecord r;
  // Field by field in write order: the first field that fails ends the read.
  r.id = std::string(f.required(0));
  r.content = std::string(f.required(1));
  r.memory_type = host::parse<MemoryType>(f.required(2));
  r.tenant = std::string(f.required(3));
  r.version = integer(f.required(4), "version");
  const std::string_view metadata = f.or_else(5, "{}");
  r.metadata = metadata == "{}" ? Value::object() : host::json_loads(metadata);
  r.created_at = timestamp(f.required(6));
  r.updated_at = timestamp(f.required(7));
  r.category = text(8);
  r.tags = list(9);
  r.user_id = text(10);
  r.session_id = optional_string(11);
  r.source_id = text(12);
  r.source_type = text(13);
  r.source_reliability = score(14, "0.5");
  r.is_confirmed = flag_of(15);
  r.is_disputed = flag_of(16);
  r.related_to = list(17);
  r.derived_from = list(18);
  r.contradicts = list(19);
  r.supports = list(20);
  r.importance_score = score(21, "0.0");
  r.confidence_score = score(22, "0.0");
  r.quality_score = score(23, "0.0");
  r.embedding = vector_or_null(f.or_else(24, "null"));
  if (auto ttl = f.present(25)) r.ttl = integer(*ttl, "ttl");
  r.lifecycle = host::parse<LifecycleState>(f.or_else(26, "created"));
  r.previous_version = optional_string(27);
  r.accessed_at = optional_timestamp(28);
  r.expires_at = optional_timestamp(29);
  r.archived_at = optional_timestamp(30);
  r.deleted_at = optional_timestamp(31);
  r.needs_review = flag_of(32);
  r.is_archived = flag_of(33);
  r.is_deleted = flag_of(34);
  return r;
}

bool stored_texts_expired(std::string_view created_at, std::string_view ttl) {
  if (ttl.empty()) return false;
  try {
    MemoryRecord probe;
    probe.created_at = timestamp(created_at);
    probe.ttl = integer(ttl, "ttl");
    return probe.is_expired();
  } catch (const host::Exception&) {
    return false;
  }
}

}  // namespace korvel::memory::backend::internal
