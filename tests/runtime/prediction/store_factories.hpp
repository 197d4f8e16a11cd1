// The stores the conformance suite runs over.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/ids.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "korvel/runtime/prediction/sqlite.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction::testing {

// A fresh database file path in the temporary directory; the file goes with the last store.
inline std::string temporary_database() {
  return (std::filesystem::temp_directory_path() / ("predictions-" + host::uuid4_hex() + ".db"))
      .string();
}

inline std::shared_ptr<SQLitePredictionStore> file_store(const std::string& path) {
  return std::shared_ptr<SQLitePredictionStore>(
      new SQLitePredictionStore(path), [path](SQLitePredictionStore* store) {
        delete store;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::remove(path + "-journal", ignored);
      });
}

struct StoreFactory {
  std::string name;
  std::function<std::shared_ptr<PredictionStore>()> make;
};

inline std::vector<StoreFactory> store_factories() {
  return {
      {"InMemory", [] { return std::make_shared<InMemoryPredictionStore>(); }},
      {"SqliteMemory", [] { return std::make_shared<SQLitePredictionStore>(); }},
      {"SqliteFile", [] { return file_store(temporary_database()); }},
  };
}

}  // namespace korvel::runtime::prediction::testing
