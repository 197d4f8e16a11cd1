#include "korvel/infrastructure/web/duckduckgo.hpp"

#include <fmt/format.h>

#include <cctype>
#include <exception>
#include <utility>

#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"
#include "korvel/infrastructure/web/retry.hpp"

namespace korvel::infrastructure::web {

namespace {

constexpr int kRankScoreK = 60;

std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The service links its results through a redirect that carries the target in "uddg".
std::string result_target(const std::string& href) {
  const std::size_t query = href.find('?');
  if (href.find("/l/") == std::string::npos || query == std::string::npos) return href;
  std::string_view params = std::string_view(href).substr(query + 1);
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    if (param.starts_with("uddg=")) return form_decode(param.substr(5));
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
  }
  return href;
}

bool has_class(xmlNode* node, std::string_view wanted) {
  const std::optional<std::string> classes = internal::attribute(node, "class");
  if (!classes) return false;
  for (const std::string& name : host::unicode::split(*classes)) {
    if (name == wanted) return true;
  }
  return false;
}

// The hits of a result page, each a map with the keys the page offers: "title", "href", "body".
std::vector<Value> read_hits(const std::string& page, const std::string& url, int max_results) {
  const internal::HtmlTree tree = internal::parse_html(page);
  if (tree.truncated()) internal::warn_truncated(url, {});
  std::vector<Value> hits;
  for (xmlNode* result : internal::all_elements(tree.root(), [](xmlNode* node) {
         return has_class(node, "result") && !has_class(node, "result--ad");
       })) {
    if (static_cast<int>(hits.size()) >= max_results) break;
    Value hit = Value::object();
    if (xmlNode* link = internal::first_element(
            result, [](xmlNode* node) { return has_class(node, "result__a"); })) {
      hit["title"] = internal::subtree_text(link, {});
      if (auto href = internal::attribute(link, "href")) hit["href"] = result_target(*href);
    }
    if (xmlNode* snippet = internal::first_element(
            result, [](xmlNode* node) { return has_class(node, "result__snippet"); })) {
      hit["body"] = internal::subtree_text(snippet, {});
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The service's own codes for the safe-search levels; other values pass as given.
std::string safesearch_code(const std::string& level) {
  if (level == "on" || level == "strict") return "1";
  if (level == "moderate") return "-1";
  if (level == "off") return "-2";
  return level;
}

}  // namespace

DuckDuckGoSearch::DuckDuckGoSearch(DuckDuckGoSearchOptions options)
    : BaseScraper(options.timeout),
      options_(std::move(options)),
      guard_(options_.guard ? options_.guard : UrlGuard::strict()) {}

async::Task<Value> DuckDuckGoSearch::do_scrape(std::string, Value, Value) {
  throw NotImplementedError("DuckDuckGoSearch does not support scraping");
  co_return Value();
}

async::Task<std::vector<Value>> DuckDuckGoSearch::do_search(std::string query, int max_results) {
  return search(std::move(query), max_results);
}

async::Task<std::vector<Value>> DuckDuckGoSearch::search(std::string query, int max_results,
                                                         SearchFilters filters) {
  if (host::unicode::strip(query).empty()) co_return std::vector<Value>{};
  try {
    co_return co_await with_retry(
        [this, &query, max_results, &filters] {
          return async::wait_for(search_once(query, max_results, filters), timeout() * 1000.0);
        },
        {.max_retries = options_.max_retries});
  } catch (const std::exception& error) {
    logger().warning(
        "search_failed",
        {{"query", query}, {"error", error.what()}, {"backend", host::type_ref_of(*this).name()}});
  }
  co_return std::vector<Value>{};
}

async::Task<std::vector<Value>> DuckDuckGoSearch::search_once(std::string query, int max_results,
                                                              SearchFilters filters) const {
  std::string form = "q=" + form_encode(query);
  auto add = [&form](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) form += fmt::format("&{}={}", key, form_encode(*value));
  };
  add("kl", filters.region);
  if (filters.safesearch && !filters.safesearch->empty()) {
    add("kp", safesearch_code(*filters.safesearch));
  }
  add("df", filters.timelimit);
  const http::HttpClient client;
  const http::HttpResponse response = co_await client.request({
      .method = "POST",
      .url = options_.base_url + "/html/",
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = form,
      .address_policy = guard_,
      .proxy = std::string(),
      // A search changes nothing: it may be sent again after any failure.
      .retry_safe = true,
  });
  http::raise_for_status(response);
  std::vector<Value> results;
  for (Value& hit :
       read_hits(host::unicode::repair_utf8(response.body), options_.base_url, max_results)) {
    const double rank = static_cast<double>(results.size());
    auto text_of = [&hit](const char* key) {
      return hit.contains(key) ? hit[key].get<std::string>() : std::string();
    };
    results.push_back(Value{{"title", text_of("title")},
                            {"url", text_of("href")},
                            {"snippet", text_of("body")},
                            {"score", 1.0 / (kRankScoreK + rank + 1)},
                            {"score_basis", "rank"}});
  }
  co_return results;
}

}  // namespace korvel::infrastructure::web
