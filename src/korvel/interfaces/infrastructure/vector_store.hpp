// The contract of a vector store.
//
// The knowledge runtime, given a service registered as "VectorStore", drives it through its own
// storage contract of the same name, not through this one; such a service must offer both.
//
//   co_await store.upsert("docs", {Vector{.id = "1", .values = {0.1, 0.2}}});
//   auto hits = co_await store.search("docs", {0.1, 0.2});   // limit 10, no filter
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/models.hpp"

namespace korvel::interfaces::infrastructure {

class VectorStore {
 public:
  virtual ~VectorStore() = default;

  // Stores `vectors` in `collection`.
  virtual async::Task<void> upsert(std::string collection, std::vector<Vector> vectors) = 0;
  // At most `limit` hits nearest to `query` that pass `filter` (a map, or null).
  virtual async::Task<std::vector<SearchResult>> search(std::string collection,
                                                        std::vector<double> query,
                                                        std::int64_t limit = 10,
                                                        host::Value filter = nullptr) = 0;
  // Removes the vectors `ids` from `collection`.
  virtual async::Task<void> delete_(std::string collection, std::vector<std::string> ids) = 0;
};

}  // namespace korvel::interfaces::infrastructure
