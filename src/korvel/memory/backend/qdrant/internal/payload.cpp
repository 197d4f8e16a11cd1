#include "korvel/memory/backend/qdrant/internal/payload.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"

namespace korvel::memory::backend::internal {

Value to_payload(const MemoryRecord& record) {
  Value payload = record.to_dict();
  for (std::string_view key : JSON_ENCODED) {
    Value& slot = payload[std::string(key)];
    slot = host::json_dumps(slot);
  }
  return payload;
}

MemoryRecord from_payload(Value payload) {
  if (!payload.is_object()) {
    throw TypeError(fmt::format("a point payload must be a map, got {}", host::type_name(payload)));
  }
  for (std::string_view key : JSON_ENCODED) {
    auto found = payload.find(key);
    if (found != payload.end() && found->is_string()) {
      *found = host::json_loads(found->get_ref<const std::string&>());
    }
  }
  if (!payload.contains("metadata")) payload["metadata"] = Value::object();
  if (!payload.contains("tags")) payload["tags"] = Value::array();
  return MemoryRecord::from_dict(payload);
}

}  // namespace korvel::memory::backend::internal
