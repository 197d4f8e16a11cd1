// Global search: answers about a corpus as a whole, by map-reduce over community reports.
//
// A search takes the communities of one level (the highest level present when the requested one
// has none), asks the model for a short partial answer and a helpfulness score (0-100) from
// each of the first `max_map` usable reports, all at once (the map step), keeps the `top_n` best
// and asks once more to merge them (the reduce step). Model failures never reach the caller: a
// failed, unreadable or unhelpful map reply contributes nothing, and a failed merge answers the
// best partial answer. Store errors reach the caller. A map reply is read as one JSON object
// within the size and nesting caps of the options. Reports and the query go into the prompts
// verbatim (prompt injection is inherent to asking a model about stored text).
//
//   GlobalSearchEngine engine(provider, store, {.top_n = 3});
//   GlobalSearchResult found =
//       co_await engine.search("What are the main themes?", {.level = 1, .tenant = "acme"});
//   for (const Value& entry : found.supporting) std::cout << entry["title"] << "\n";
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"

namespace korvel::rag {

// The answer when no community report helped.
inline constexpr std::string_view NO_COMMUNITY_INFO =
    "No relevant community information was available to answer this query.";

struct GlobalSearchResult {
  std::string answer{};
  // The number of reports sent to the map step.
  std::int64_t communities_considered = 0;
  // One map per merged partial answer, best first: "community_id", "title", "score" (above 0,
  // at most 100).
  std::vector<Value> supporting{};
  // The level searched, after the fallback to the highest level present.
  std::int64_t level = 0;
};
BOOST_DESCRIBE_STRUCT(GlobalSearchResult, (), (answer, communities_considered, supporting, level))
KORVEL_RECORD_EQUALITY(GlobalSearchResult)

struct GlobalSearchOptions {
  // The most partial answers merged.
  std::int64_t top_n = 5;
  // The most communities of the level looked at (each costs a model call when it has a report).
  std::int64_t max_map = 20;
  // Caps on a map reply read as JSON; a reply beyond them contributes nothing.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  std::size_t max_reply_depth = 64;
};

struct GlobalSearchRequest {
  std::int64_t level = 2;
  // Absent: the store's default namespace.
  std::optional<std::string> tenant{};
};

class GlobalSearchEngine {
 public:
  // TypeError "provider must not be null" / "community_store must not be null"; ValueError for a
  // negative `top_n` or `max_map`. The store must outlive every search.
  GlobalSearchEngine(std::shared_ptr<providers::LLMProvider> provider,
                     std::shared_ptr<runtime::knowledge::community::CommunityStore> community_store,
                     GlobalSearchOptions options = {});

  // The merged answer to `query` from the tenant's community reports of `request.level`. At most
  // `max_map` + 1 model calls, prompts alone (no options); the map calls run concurrently and a
  // cancelled search cancels them. A failed merge logs the warning "global reduce failed; using
  // best partial" on "korvel.rag.global_search", and so does one that ends in a CancelledError
  // of its own while nobody cancelled the search.
  async::Task<GlobalSearchResult> search(std::string query, GlobalSearchRequest request = {});

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  std::shared_ptr<runtime::knowledge::community::CommunityStore> store_;
  GlobalSearchOptions options_;
};

}  // namespace korvel::rag
