// A memory record as the payload of its point, and back.
//
// The payload is the record's map form with "metadata", "tags" and "embedding" held as JSON text
// (absent or null: the text "null"); every other value is stored natively, so the server can
// filter on "tenant", "id" and "memory_type".
//
//   Value payload = to_payload(record);
//   MemoryRecord back = from_payload(std::move(payload));   // back == record
#pragma once

#include <array>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::backend::internal {

// The payload keys whose values are stored as JSON text, in the order they are converted.
inline constexpr std::array<std::string_view, 3> JSON_ENCODED = {"metadata", "tags", "embedding"};

// A new payload map for `record`: its 35 fields in declaration order.
Value to_payload(const MemoryRecord& record);

// The record a payload holds. Text under a JSON_ENCODED key is parsed; any other value there is
// taken as it is. A missing "metadata" reads as an empty map and a missing "tags" as an empty
// list; every other missing key takes the record's default. Raises what the JSON reader or
// `MemoryRecord::from_dict` raise for text that is no JSON, a missing required key, an unknown
// enumeration value or a timestamp that is not ISO-8601; TypeError for a payload that is no map.
MemoryRecord from_payload(Value payload);

}  // namespace korvel::memory::backend::internal
