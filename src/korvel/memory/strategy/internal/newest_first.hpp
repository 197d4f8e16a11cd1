// Newest-first ordering of found records, shared by the recent and summary strategies.
#pragma once

#include <vector>

#include "korvel/memory/backend/contract.hpp"

namespace korvel::memory::strategy::internal {

// Stable: equal creation times keep their order; a record without a readable time goes last.
void sort_newest_first(std::vector<backend::RecordRef>& records);

}  // namespace korvel::memory::strategy::internal
