// One attempt's hold on a browser: what it reads of the page, with the browser closed on every
// path.
//
//   auto browser = co_await ChromiumBrowser::launch(options);
//   std::string html = co_await read_then_close(*browser, render(*browser, url));
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web::internal {

// The HTML `read` (a task that uses `browser`) gives, once `browser` is closed; an error of `read`
// passes on after the close. A cancellation leaves the browser to its destructor, which ends it.
template <class Browser>
async::Task<std::string> read_then_close(Browser& browser, async::Task<std::string> read) {
  std::string html;
  std::exception_ptr failure;
  try {
    html = co_await std::move(read);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  co_await browser.close();
  if (failure) std::rethrow_exception(failure);
  co_return html;
}

}  // namespace korvel::infrastructure::web::internal
