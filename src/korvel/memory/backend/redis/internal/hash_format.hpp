// The fields of the Redis hash that holds one memory record, and the record read back from them.
//
// All 35 record fields are written, as text: flags "True"/"False", numbers in their shortest
// round-trip form ("1.0", "1e-05"), lists, maps and the embedding as one-line ASCII JSON,
// timestamps in ISO-8601, and an absent optional value as "" ("null" for the embedding). Reading
// needs id, content, memory_type, tenant, version, created_at and updated_at; every other field
// falls back to the record's default when missing, and unknown fields are ignored.
//
//   std::vector<std::string> flat = to_redis_hash(record);  // field, value, field, value, ...
//   MemoryRecord back = from_redis_hash(pairs_of(flat));     // == record
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/memory/record.hpp"

namespace korvel::memory::backend::internal {

// (field, value) pairs of a stored hash, as HGETALL lists them.
using HashPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The 35 field names and texts of `record`, alternating, in field order. Raises ValueError for a
// text that is not UTF-8 inside a JSON field.
std::vector<std::string> to_redis_hash(const MemoryRecord& record);

// The record a stored hash holds. KeyError naming a missing required field; ValueError for a
// text that does not read as its field's kind (an unknown memory type or lifecycle, an integer
// or number that does not parse, a timestamp that is not ISO-8601, JSON that does not parse or
// is not of the field's shape).
MemoryRecord from_redis_hash(const HashPairs& fields);

// The record expiry test on the stored "created_at" and "ttl" texts alone. A ttl of "" means
// none; texts that do not read count as not expired.
bool stored_texts_expired(std::string_view created_at, std::string_view ttl);

}  // namespace korvel::memory::backend::internal
