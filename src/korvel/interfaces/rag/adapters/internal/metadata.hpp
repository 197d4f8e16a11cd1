// Candidate metadata built from an adapter's own entries and a source item's map.
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::interfaces::rag::adapters::internal {

// `own` (a map) with every entry of `item` set on it in `item`'s order: an entry of a name
// already present replaces that one in its place. TypeError when `item` is not a map.
Value with_entries_of(Value own, const Value& item);

}  // namespace korvel::interfaces::rag::adapters::internal
