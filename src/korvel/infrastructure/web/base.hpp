// What every web back-end shares: the `BaseScraper` contract, `extract_smart` (the title and
// readable main text of a page) and the one structured `logger` of the web package.
//
//   Value page = extract_smart(html, url);   // {"url", "title", "text", "content"}
//   page["content"].get<std::string>();
//
//   class MyScraper : public BaseScraper {
//    protected:
//     async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
//     async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;
//   };
//
// Back-ends report failure as data: a page not obtained is an empty map, a failed search an
// empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/web/html_limits.hpp"
#include "korvel/logging/base.hpp"

namespace korvel::infrastructure::web {

class BaseScraper {
 public:
  // `timeout`: seconds allowed to a request or page load; not checked.
  explicit BaseScraper(double timeout = 30.0) : timeout_(timeout) {}
  virtual ~BaseScraper() = default;

  double timeout() const noexcept { return timeout_; }

  // A map describing the page at `url`; empty when it was not obtained. `cookies` is null or a
  // list of cookie maps ("name", "value"); `proxy` is null, a proxy URL, or a map with "server"
  // and optionally "username" and "password".
  async::Task<Value> scrape(std::string url, Value cookies = nullptr, Value proxy = nullptr) {
    return do_scrape(std::move(url), std::move(cookies), std::move(proxy));
  }
  // One map per result.
  async::Task<std::vector<Value>> search(std::string query, int max_results = 5) {
    return do_search(std::move(query), max_results);
  }

 protected:
  virtual async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) = 0;
  virtual async::Task<std::vector<Value>> do_search(std::string query, int max_results) = 0;

 private:
  double timeout_;
};

// The page's title and the text of its main content: the first of an article element, a main
// element, a div with role "main", a div with a class name containing "content" or "main", the
// body, or the whole document; its nav, footer, header, aside, script and style elements left
// out. Keys "url" (`url` unchanged), "title" (not trimmed), "text" (one line per text node,
// trimmed) and "content" (the same text). Malformed markup is repaired, never refused. The markup
// is read within `limits`; a page nested deeper gives the text before the element past the depth
// limit and logs the warning "html_truncated".
Value extract_smart(std::string_view html, std::string url, const HtmlLimits& limits = {});

// The web package's structured logger. Its events are the warnings "scrape_failed" (url, error,
// backend), "search_failed" (query, error, backend) and "html_truncated" (url, max_depth).
const logging::Logger& logger();

}  // namespace korvel::infrastructure::web
