// The built-in tool "http_request": one HTTP GET or POST to a public address for a model.
//
// GET goes through the web package's guarded page fetcher (address guard on every hop, robots
// rules, per-host spacing, retries, a size cap) and answers its page map ("url", "html",
// "text", "status_code"). POST sends the JSON `body` with the same guard, checked on the text
// and on every address connected to, http and https only, no redirects followed, and the same
// size cap; it answers {"url", "status_code", "text"} whatever the status. Running it requires
// the permission "tool:http_request:execute", so a host decides who may reach the network.
//
//   HttpRequestTool http;
//   co_await http.execute(Value{{"url", "https://example.com"}});
//   co_await http.execute(Value{{"url", api}, {"method", "post"}, {"body", {{"q", 1}}}});
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/web/fetcher.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"
#include "korvel/tools/base.hpp"

namespace korvel::tools::builtin {

struct HttpRequestToolOptions {
  // Serves every GET; made on the first GET (with `timeout`, `guard` and the cap) when absent.
  std::shared_ptr<infrastructure::web::WebFetcher> fetcher{};
  // Seconds allowed to a POST and to a fetcher the tool makes.
  double timeout = 30.0;
  // Vets addresses of POST and of a fetcher the tool makes; the strict guard when none.
  std::shared_ptr<const infrastructure::web::UrlGuard> guard{};
  // The largest response accepted, in bytes.
  long long max_response_size = 5'000'000;
};

class HttpRequestTool : public Tool {
 public:
  explicit HttpRequestTool(HttpRequestToolOptions options = {}) : options_(std::move(options)) {}

  std::string name() const override { return "http_request"; }
  std::string description() const override {
    return "Perform an HTTP GET or POST request to a public URL.";
  }
  Value input_schema() const override;
  Value required_permissions() const override {
    return Value::array({"tool:http_request:execute"});
  }
  // Raises the guard's ValueError for a refused address, ValueError "fetch failed or blocked:
  // <url>" for a GET that gives no page, ValueError "unsupported method: PUT (GET and POST only)",
  // and the HTTP client's errors for a POST that fails: one that may have reached the server says
  // it is not retryable, so the tool runtime does not send it again.
  async::Task<Value> execute(Value arguments) override;

 private:
  async::Task<Value> post(std::string url, Value body, Value headers) const;

  HttpRequestToolOptions options_;
};

}  // namespace korvel::tools::builtin
