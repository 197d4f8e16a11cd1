// The built-in tool "web_search": one web search for a model, answering the back-end's list of
// results ("title", "url", "snippet", "score", "score_basis" with the default back-end).
//
// The default back-end is the web package's search client, made on the first call; a host may
// give any other `BaseScraper`. A failed search gives an empty list, not an error.
//
//   WebSearchTool search;
//   co_await search.execute(Value{{"query", "c++ coroutines"}, {"max_results", 3}});
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/tools/base.hpp"

namespace korvel::tools::builtin {

class WebSearchTool : public Tool {
 public:
  explicit WebSearchTool(std::shared_ptr<infrastructure::web::BaseScraper> search_backend = nullptr)
      : search_backend_(std::move(search_backend)) {}

  std::string name() const override { return "web_search"; }
  std::string description() const override {
    return "Search the web and return results with title, url, and snippet.";
  }
  Value input_schema() const override;
  // Raises ValueError "query must not be empty" for a blank query (no back-end is made or
  // asked) and TypeError for a query that is not text or a count that is not an integer. The
  // query reaches the back-end exactly as given and `max_results` (default 5) unchanged.
  async::Task<Value> execute(Value arguments) override;

 private:
  std::shared_ptr<infrastructure::web::BaseScraper> search_backend_;
};

}  // namespace korvel::tools::builtin
