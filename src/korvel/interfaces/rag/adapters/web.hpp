// The web as a retrieval source of the RAG orchestration: a web search back-end, each hit one
// candidate, or a page scraper, the page named by the plan's query one candidate.
//
// Both adapters answer nothing for a blank query without calling the back-end, pass the query
// untrimmed, and ignore the plan's tenant and budget. The search adapter asks for `top_k` hits
// and answers an empty list when the back-end fails (a warning names the error's class), so one
// failing web source does not fail the whole retrieval; a plan with filters fails that way too,
// as the back-ends take none. The scraping adapter vets the query as an address with its
// `UrlGuard` (the strict one by default: no private, loopback or metadata addresses, no `file:`)
// before the back-end sees it, since the query may come from a model's rewrite; a refusal and
// every back-end error reach the caller.
//
//   auto search = std::make_shared<infrastructure::web::DuckDuckGoSearch>();
//   WebRetrieverAdapter web(search);   // provider_id "web"
//   auto hits = co_await web.retrieve({.provider_id = "web", .query = "solar panels"});
//   ScrapingRetrieverAdapter pages(std::make_shared<infrastructure::web::WebFetcher>());
//   auto page = co_await pages.retrieve({.provider_id = "web_scrape",
//                                        .query = "https://example.com/solar"});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::interfaces::rag::adapters {

// Candidates from hits: content the hit's "snippet" when present, else its "text"; score its
// "score" (0.0 when absent); document id its "url"; metadata its "title" and "url" ("" when
// absent). TypeError for a hit that is not a map or a member of the wrong kind.
class WebRetrieverAdapter : public RetrievalProvider {
 public:
  // TypeError "backend must not be null".
  explicit WebRetrieverAdapter(std::shared_ptr<infrastructure::web::BaseScraper> backend,
                               std::string source_id = "web");

  std::string provider_id() const override { return source_id_; }

  async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan plan) override;

 private:
  std::shared_ptr<infrastructure::web::BaseScraper> backend_;
  std::string source_id_;
};

// One candidate per scraped page, score 1.0: content the page's "text", else its "content";
// document id its "url" (where the back-end says the page was, after redirects); metadata its
// "title" and "url". An empty page gives no candidate.
class ScrapingRetrieverAdapter : public RetrievalProvider {
 public:
  // TypeError "backend must not be null". A null `guard` is the strict one.
  explicit ScrapingRetrieverAdapter(
      std::shared_ptr<infrastructure::web::BaseScraper> backend,
      std::string source_id = "web_scrape",
      std::shared_ptr<const infrastructure::web::UrlGuard> guard = {});

  std::string provider_id() const override { return source_id_; }

  // The guard's ValueError for a refused address; the back-end's errors.
  async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan plan) override;

 private:
  std::shared_ptr<infrastructure::web::BaseScraper> backend_;
  std::string source_id_;
  std::shared_ptr<const infrastructure::web::UrlGuard> guard_;
};

}  // namespace korvel::interfaces::rag::adapters
