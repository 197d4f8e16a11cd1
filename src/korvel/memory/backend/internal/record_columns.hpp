// The columns of the `memory_records` table every SQL backend keeps, by name and in table order.
#pragma once

namespace korvel::memory::backend::internal {

// The 35 record columns in table order.
extern const char* const RECORD_COLUMN_NAMES[35];

}  // namespace korvel::memory::backend::internal
