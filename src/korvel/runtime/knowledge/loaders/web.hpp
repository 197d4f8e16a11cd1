// `WebLoader`: a web page by its address, fetched through a guarded page fetcher and reduced to
// its title and main text.
//
//   WebLoader loader;   // its own WebFetcher with every default, the strict address guard
//   auto doc = co_await loader.load("https://example.org/guide");
//   doc.metadata;       // {"url": as requested, "loader": "web", "status_code": 200}
#pragma once

#include <memory>

#include "korvel/infrastructure/web/fetcher.hpp"
#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class WebLoader : public Loader {
 public:
  // Uses `fetcher` for every load; a null one is replaced by one default `WebFetcher`, built now.
  explicit WebLoader(std::shared_ptr<infrastructure::web::WebFetcher> fetcher = nullptr);

  const std::shared_ptr<infrastructure::web::WebFetcher>& fetcher() const noexcept {
    return fetcher_;
  }

 protected:
  // Raises the guard's ValueError ("Blocked..." or "No hostname in URL") unchanged, and
  // ValueError "Fetch failed or blocked for URL: <source> (...)" when the fetch gave no page or
  // an empty body.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  std::shared_ptr<infrastructure::web::WebFetcher> fetcher_;
};

}  // namespace korvel::runtime::knowledge::loaders
