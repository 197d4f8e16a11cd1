#include "korvel/host/map_of.hpp"

#include <string>
#include <utility>

namespace korvel::host {

Value map_of(std::initializer_list<MapEntry> entries, std::size_t room) {
  Value map = Value::object();
  auto& stored = map.get_ref<Value::object_t&>();
  stored.reserve(entries.size() + room);
  // The container's own emplace keeps the first of repeated keys.
  for (const MapEntry& entry : entries)
    stored.emplace(std::string(entry.key), std::move(entry.value));
  return map;
}

}  // namespace korvel::host
