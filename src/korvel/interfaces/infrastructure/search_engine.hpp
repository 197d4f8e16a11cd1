// The contract of a document search engine.
//
// `search` takes its filters as extra named options: a map whose keys may not repeat the names
// of its own parameters ("index", "query", "limit"), which is refused with a TypeError when the
// filters are built.
//
//   co_await engine.index("docs", {Value{{"id", "1"}, {"text", "hello"}}});
//   auto hits = co_await engine.search("docs", "hello", 10, Value{{"lang", "en"}});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/extra_options.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/models.hpp"

namespace korvel::interfaces::infrastructure {

namespace internal {
struct SearchSignature {
  static constexpr std::string_view callee = "SearchEngine.search";
  static std::vector<std::string_view> parameters() { return {"index", "query", "limit"}; }
};
}  // namespace internal

// The filters of `SearchEngine::search`: a map, empty when none are given.
using SearchFilters = host::ExtraOptions<internal::SearchSignature>;

class SearchEngine {
 public:
  virtual ~SearchEngine() = default;

  // Adds `documents` (maps) to `index`.
  virtual async::Task<void> index(std::string index, std::vector<host::Value> documents) = 0;
  // At most `limit` hits for `query` in `index` that pass `filters`.
  virtual async::Task<std::vector<SearchResult>> search(std::string index, std::string query,
                                                        std::int64_t limit = 10,
                                                        SearchFilters filters = {}) = 0;
};

}  // namespace korvel::interfaces::infrastructure
