#include "korvel/interfaces/rag/adapters/web.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/duckduckgo.hpp"
#include "korvel/infrastructure/web/fetcher.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/http_peer.hpp"
#include "support/log_records.hpp"

namespace korvel::interfaces::rag::adapters {
namespace {

namespace web = infrastructure::web;
using runtime::planning::retrieval::ProviderPlan;

constexpr const char* kLogger = "korvel.interfaces.rag.adapters.web";

std::shared_ptr<const web::UrlGuard> loopback() {
  return std::make_shared<const web::UrlGuard>(web::UrlGuard::Options{.allow_loopback = true});
}

std::vector<CandidatePtr> retrieve(RetrievalProvider& adapter, ProviderPlan plan) {
  return async::run(adapter.retrieve(std::move(plan)), {.virtual_time = true});
}

// A back-end answering set hits and pages, or raising, and recording what it was asked: shapes
// of answers no real back-end here gives.
class ScriptedBackend : public web::BaseScraper {
 public:
  std::vector<Value> hits;
  Value page = Value::object();
  bool fail = false;
  std::vector<std::pair<std::string, int>> searches;
  std::vector<std::string> scrapes;

 protected:
  async::Task<Value> do_scrape(std::string url, Value, Value) override {
    scrapes.push_back(url);
    if (fail) throw RuntimeError("scraper down");
    co_return page;
  }
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override {
    searches.emplace_back(std::move(query), max_results);
    if (fail) throw ValueError("no API key configured");
    co_return hits;
  }
};

// A result page as the search service's HTML endpoint writes it.
const char* const kResults = R"(<html><body><div id="links">
<div class="result results_links web-result"><h2 class="result__title">
  <a class="result__a" href="https://one.example/a">First</a></h2>
  <a class="result__snippet" href="#">About the first.</a></div>
<div class="result results_links web-result"><h2 class="result__title"><a class="result__a">No link</a></h2></div>
</div></body></html>)";

TEST(RagWebAdapter, MapsTheSearchServicesHitsInItsOrder) {
  test::HttpPeer peer;
  peer.respond("/html/", 200, kResults, {{"Content-Type", "text/html"}});
  auto engine = std::make_shared<web::DuckDuckGoSearch>(web::DuckDuckGoSearchOptions{
      .base_url = "http://127.0.0.1:" + std::to_string(peer.port()), .guard = loopback()});
  WebRetrieverAdapter adapter(engine);
  EXPECT_EQ(adapter.provider_id(), "web");
  const auto found = retrieve(
      adapter,
      {.provider_id = "web", .query = " solar ", .top_k = 3, .tenant = "acme", .budget = 10});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(*found[0], (RetrievalCandidate{
                           .content = "About the first.",
                           .score = 1.0 / 61,
                           .source_id = "web",
                           .document_id = "https://one.example/a",
                           .metadata = {{"title", "First"}, {"url", "https://one.example/a"}}}));
  EXPECT_EQ(found[1]->document_id, "");
  EXPECT_EQ(found[1]->content, "");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].body, "q=+solar+");  // not trimmed

  // The service failing is the service's own warning and no results.
  test::HttpPeer down;
  down.respond("/html/", 500, "down");
  WebRetrieverAdapter failing(std::make_shared<web::DuckDuckGoSearch>(
      web::DuckDuckGoSearchOptions{.max_retries = 0,
                                   .base_url = "http://127.0.0.1:" + std::to_string(down.port()),
                                   .guard = loopback()}));
  EXPECT_TRUE(retrieve(failing, {.provider_id = "web", .query = "solar"}).empty());
}

TEST(RagWebAdapter, ReadsEachHitKeyOnlyWhenPresent) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->hits = {Value{{"snippet", ""}, {"text", "ignored"}, {"score", 2}},
                   Value{{"text", "only text"}, {"url", "u"}, {"extra", 1}}, Value::object()};
  WebRetrieverAdapter adapter(backend, "news");
  const auto found = retrieve(adapter, {.provider_id = "news", .query = "q", .top_k = 1});
  ASSERT_EQ(found.size(), 3u);       // no cut to top_k
  EXPECT_EQ(found[0]->content, "");  // a present snippet wins, even empty
  EXPECT_EQ(found[0]->score, 2.0);
  EXPECT_EQ(found[1]->content, "only text");
  EXPECT_EQ(found[1]->metadata, (Value{{"title", ""}, {"url", "u"}}));
  EXPECT_EQ(*found[2], (RetrievalCandidate{.content = "",
                                           .score = 0.0,
                                           .source_id = "news",
                                           .document_id = "",
                                           .metadata = {{"title", ""}, {"url", ""}}}));
  EXPECT_EQ(backend->searches, (std::vector<std::pair<std::string, int>>{{"q", 1}}));

  EXPECT_TRUE(retrieve(adapter, {.provider_id = "news", .query = "   "}).empty());
  EXPECT_EQ(backend->searches.size(), 1u);  // a blank query asks nothing
  backend->hits = {Value("not a map")};
  EXPECT_THROW(retrieve(adapter, {.provider_id = "news", .query = "q"}), TypeError);
}

TEST(RagWebAdapter, ABackEndErrorIsNoResultsWithAWarningNamingIt) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->hits = {Value{{"text", "hit"}}};
  WebRetrieverAdapter adapter(backend);
  const logging::LogCapture capture;
  // The back-ends take no filters: a filtered plan cannot be searched as asked.
  EXPECT_TRUE(
      retrieve(adapter, {.provider_id = "web", .query = "q", .filters = {{"site", "x"}}}).empty());
  EXPECT_TRUE(backend->searches.empty());
  backend->fail = true;
  EXPECT_TRUE(retrieve(adapter, {.provider_id = "web", .query = "q"}).empty());
  const auto warnings = test_support::records_from(capture, kLogger);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].message.find("TypeError"), std::string::npos);
  EXPECT_NE(warnings[1].message.find("ValueError: no API key configured"), std::string::npos);
  backend->fail = false;
  EXPECT_EQ(retrieve(adapter, {.provider_id = "web", .query = "q"}).size(), 1u);
}

TEST(RagScrapingAdapter, RefusesInternalAddressesBeforeTheBackEndSeesThem) {
  auto backend = std::make_shared<ScriptedBackend>();
  ScrapingRetrieverAdapter adapter(backend);
  EXPECT_EQ(adapter.provider_id(), "web_scrape");
  for (const char* address : {"file:///etc/passwd", "http://127.0.0.1/", "http://localhost:80/",
                              "http://169.254.169.254/latest/meta-data", "http://[::1]/"}) {
    SCOPED_TRACE(address);
    EXPECT_THROW(retrieve(adapter, {.provider_id = "web_scrape", .query = address}), ValueError);
  }
  EXPECT_TRUE(backend->scrapes.empty());
  EXPECT_TRUE(retrieve(adapter, {.provider_id = "web_scrape", .query = " \t"}).empty());
  EXPECT_TRUE(backend->scrapes.empty());

  // A page holding only "content"; an empty page; a failing back-end.
  backend->page = Value{{"content", "body"}, {"url", "https://example.com/final"}};
  const auto one =
      retrieve(adapter, {.provider_id = "web_scrape", .query = "https://example.com/"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(*one[0], (RetrievalCandidate{
                         .content = "body",
                         .score = 1.0,
                         .source_id = "web_scrape",
                         .document_id = "https://example.com/final",
                         .metadata = {{"title", ""}, {"url", "https://example.com/final"}}}));
  backend->page = Value::object();
  EXPECT_TRUE(
      retrieve(adapter, {.provider_id = "web_scrape", .query = "https://example.com/"}).empty());
  backend->fail = true;
  EXPECT_THROW(retrieve(adapter, {.provider_id = "web_scrape", .query = "https://example.com/"}),
               RuntimeError);
  // The search back-end cannot scrape: its error reaches the caller.
  ScrapingRetrieverAdapter search_only(std::make_shared<web::DuckDuckGoSearch>());
  EXPECT_THROW(
      retrieve(search_only, {.provider_id = "web_scrape", .query = "https://example.com/"}),
      NotImplementedError);
}

TEST(RagScrapingAdapter, ScrapesALoopbackPageUnderALoopbackGuard) {
  test::HttpPeer peer;
  peer.respond(
      "/page", 200,
      "<html><head><title>Solar</title></head><body><p>Panels <b>work</b></p></body></html>",
      {{"Content-Type", "text/html"}});
  auto fetcher = std::make_shared<web::WebFetcher>(
      web::WebFetcherOptions{.check_robots = false, .guard = loopback()});
  ScrapingRetrieverAdapter adapter(fetcher, "pages", loopback());
  const auto found = retrieve(adapter, {.provider_id = "pages", .query = peer.url("/page")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->content, "Solar\nPanels\nwork");
  EXPECT_EQ(found[0]->document_id, peer.url("/page"));
  EXPECT_EQ(found[0]->source_id, "pages");
  EXPECT_EQ(found[0]->metadata, (Value{{"title", ""}, {"url", peer.url("/page")}}));
}

}  // namespace
}  // namespace korvel::interfaces::rag::adapters
