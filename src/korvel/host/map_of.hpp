// `map_of`: a `Value` map built in place from key/value entries.
//
// The braced form `Value{{"key", value}, ...}` builds a two-element list for every entry and then
// converts each list into an entry, which costs several times as much as the map itself. Maps
// built on every request (response metadata, messages) use this instead:
//
//   std::string trace_id = "t-1";
//   Value metadata = map_of({{"trace_id", trace_id}, {"latency_ms", 12.5}});
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::host {

// One entry of `map_of`. `map_of` moves the value out, whence `mutable`: the entries of a braced
// list are const.
struct MapEntry {
  std::string_view key;
  mutable Value value;
};

// The map of `entries` in their order; of repeated keys the first wins, as in the braced form.
// `room` reserves space for that many entries added later: growing a map copies its entries,
// since their keys are const.
Value map_of(std::initializer_list<MapEntry> entries, std::size_t room = 0);

}  // namespace korvel::host

namespace korvel {
using host::map_of;
}  // namespace korvel
