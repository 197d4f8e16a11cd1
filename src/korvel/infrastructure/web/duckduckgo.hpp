// `DuckDuckGoSearch`: web search through the search service's HTML endpoint.
//
//   DuckDuckGoSearch search_engine;
//   auto results = co_await search_engine.search("c++ coroutines", 5, {.region = "us-en"});
//   for (const Value& hit : results) show(hit["title"], hit["url"], hit["snippet"]);
//
// Each result map holds "title", "url", "snippet", "score" (1 / (61 + rank), rank from 0) and
// "score_basis" ("rank"). Every attempt runs through with_retry and is held to `timeout`; when
// the last one fails the warning "search_failed" is logged and the result is an empty list. A
// blank query gives an empty list without a request. Scraping is not supported.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web {

struct DuckDuckGoSearchOptions {
  // Seconds allowed to one attempt.
  double timeout = 30.0;
  int max_retries = 3;
  // Where the HTML endpoint is served ("{base_url}/html/").
  std::string base_url = "https://html.duckduckgo.com";
  // Vets every address connected to; the strict guard when none.
  std::shared_ptr<const UrlGuard> guard{};
};

// Passed to the service as given; an absent or empty one is not sent.
struct SearchFilters {
  std::optional<std::string> region{};      // "us-en", "de-de", ...
  std::optional<std::string> safesearch{};  // "on", "moderate", "off"
  std::optional<std::string> timelimit{};   // "d", "w", "m", "y"
};

class DuckDuckGoSearch : public BaseScraper {
 public:
  explicit DuckDuckGoSearch(DuckDuckGoSearchOptions options = {});

  // The results in the service's order, at most `max_results` of them; never raises but for
  // cancellation.
  async::Task<std::vector<Value>> search(std::string query, int max_results = 5,
                                         SearchFilters filters = {});

 protected:
  // Always raises NotImplementedError "DuckDuckGoSearch does not support scraping".
  async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;

 private:
  async::Task<std::vector<Value>> search_once(std::string query, int max_results,
                                              SearchFilters filters) const;

  DuckDuckGoSearchOptions options_;
  std::shared_ptr<const UrlGuard> guard_;
};

}  // namespace korvel::infrastructure::web
