// Writes issued side by side, and which of them ended with a SqliteError.
#pragma once

#include <utility>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/task.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"

namespace korvel::runtime::knowledge {

// Spawns every write at once, so a store's queue may batch them, and answers in order whether
// each failed with a SqliteError.
inline async::Task<std::vector<bool>> failures(std::vector<async::Task<void>> writes) {
  std::vector<async::TaskHandle<void>> handles;
  for (auto& write : writes) handles.push_back(async::spawn(std::move(write)));
  std::vector<bool> failed;
  for (auto& handle : handles) {
    try {
      co_await handle;
      failed.push_back(false);
    } catch (const infrastructure::sqlite::SqliteError&) {
      failed.push_back(true);
    }
  }
  co_return failed;
}

}  // namespace korvel::runtime::knowledge
