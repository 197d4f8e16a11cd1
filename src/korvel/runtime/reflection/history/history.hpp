// The reflection history in one include: its contract and the in-process history.
//
//   #include "korvel/runtime/reflection/history/history.hpp"
//   korvel::runtime::reflection::history::InMemoryReflectionHistoryManager history;
//   korvel::runtime::reflection::history::public_names().size();   // 2
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/history/manager.hpp"
#include "korvel/runtime/reflection/history/storage.hpp"

namespace korvel::runtime::reflection::history {

// The two names of the package: the in-process history, then its contract.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::history
