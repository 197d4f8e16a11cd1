#include "korvel/tools/builtin/http_request.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/client.hpp"

namespace korvel::tools::builtin {

namespace web = infrastructure::web;
namespace http = infrastructure::http;

namespace {

// The text of argument `key`, or `fallback` when absent; TypeError for another kind.
std::string text_argument(const Value& arguments, const char* key, const char* fallback) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) {
    if (fallback) return fallback;
    throw TypeError(fmt::format("http_request() missing a required argument: '{}'", key));
  }
  if (!found->is_string()) {
    throw TypeError(fmt::format("{} must be a text, got {}", key, host::repr(*found)));
  }
  return found->get<std::string>();
}

Value optional_argument(const Value& arguments, const char* key) {
  const auto found = arguments.find(key);
  return found == arguments.end() ? Value() : *found;
}

}  // namespace

Value HttpRequestTool::input_schema() const {
  return Value{{"type", "object"},
               {"properties",
                Value{{"url", Value{{"type", "string"}, {"description", "Target URL"}}},
                      {"method", Value{{"type", "string"}, {"default", "GET"}}},
                      {"body", Value{{"type", "object"}, {"description", "JSON body for POST"}}},
                      {"headers", Value{{"type", "object"}}}}},
               {"required", Value::array({"url"})}};
}

async::Task<Value> HttpRequestTool::execute(Value arguments) {
  if (!arguments.is_object()) arguments = Value::object();
  const std::string url = text_argument(arguments, "url", nullptr);
  const std::string method = host::unicode::upper(text_argument(arguments, "method", "GET"));
  if (method == "GET") {
    if (!options_.fetcher) {
      options_.fetcher = std::make_shared<web::WebFetcher>(
          web::WebFetcherOptions{.timeout = options_.timeout,
                                 .max_response_size = options_.max_response_size,
                                 .guard = options_.guard});
    }
    const std::shared_ptr<web::WebFetcher> fetcher = options_.fetcher;
    Value page = co_await fetcher->fetch(url);
    if (page.empty()) throw ValueError("fetch failed or blocked: " + url);
    co_return page;
  }
  if (method == "POST") {
    co_return co_await post(url, optional_argument(arguments, "body"),
                            optional_argument(arguments, "headers"));
  }
  throw ValueError(fmt::format("unsupported method: {} (GET and POST only)", method));
}

async::Task<Value> HttpRequestTool::post(std::string url, Value body, Value headers) const {
  const std::shared_ptr<const web::UrlGuard> guard =
      options_.guard ? options_.guard : web::UrlGuard::strict();
  guard->validate(url);
  // The guard passes schemes it does not know; a POST speaks plain web addresses only.
  const std::string lowered = host::unicode::ascii_lower(url);
  if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) {
    throw ValueError("Blocked scheme: " + lowered.substr(0, lowered.find(':')));
  }
  http::HttpRequest request{
      .method = "POST",
      .url = url,
      .timeout_ms = options_.timeout * 1000.0,
      .connect_timeout_ms = options_.timeout * 1000.0,
      .read_timeout_ms = options_.timeout * 1000.0,
      .follow_redirects = false,
      .max_response_bytes = static_cast<std::size_t>(std::max(0LL, options_.max_response_size)),
      .address_policy = guard};
  if (!body.is_null()) {
    request.headers.set("Content-Type", "application/json");
    request.body = host::json_dumps(body);
  }
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items())
      request.headers.set(name, host::str_form(value));
  } else if (!headers.is_null()) {
    throw TypeError(fmt::format("headers must be a map, got {}", host::repr(headers)));
  }
  const http::HttpResponse response = co_await http::HttpClient().request(std::move(request));
  co_return Value{{"url", url},
                  {"status_code", response.status},
                  {"text", host::unicode::repair_utf8(response.body)}};
}

}  // namespace korvel::tools::builtin
