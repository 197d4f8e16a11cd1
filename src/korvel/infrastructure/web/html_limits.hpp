// `HtmlLimits`: how much of a page's markup the web package's HTML reading keeps, so a hostile
// page costs bounded time and memory.
//
//   HtmlLimits limits{.max_depth = 1000, .max_attributes = 64};
//   // extract_smart(html, url, limits), WebFetcherOptions{.html_limits = limits} and
//   // BrowserScraperOptions{.html_limits = limits} read pages within them.
//
// Pages nested deeper than `max_depth` keep everything read before the element past it; the rest
// of the page is not read, and the warning "html_truncated" (url, max_depth) is logged.
// Attributes of one element past `max_attributes` are ignored, as if not written.
#pragma once

#include <cstddef>

namespace korvel::infrastructure::web {

struct HtmlLimits {
  // Deepest nesting of elements read.
  std::size_t max_depth = 4096;
  // Most attributes read on one element (a repeated name counts each time it is written).
  std::size_t max_attributes = 128;
};

}  // namespace korvel::infrastructure::web
