#include "korvel/runtime/knowledge/loaders/web.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/web/base.hpp"

namespace korvel::runtime::knowledge::loaders {

WebLoader::WebLoader(std::shared_ptr<infrastructure::web::WebFetcher> fetcher)
    : fetcher_(fetcher ? std::move(fetcher) : std::make_shared<infrastructure::web::WebFetcher>()) {
}

async::Task<LoadedDocument> WebLoader::do_load(std::string source) {
  Value page = co_await fetcher_->fetch(source);
  const bool has_html = page.is_object() && page.contains("html") && page["html"].is_string() &&
                        !page["html"].get_ref<const std::string&>().empty();
  if (!has_html) {
    throw ValueError(fmt::format(
        "Fetch failed or blocked for URL: {} (SSRF/robots guards and fetch errors return no "
        "content)",
        source));
  }
  Value extracted = infrastructure::web::extract_smart(page["html"].get<std::string>(), source);
  Value status = page.contains("status_code") ? page["status_code"] : Value(nullptr);
  co_return LoadedDocument{
      .content = extracted["content"].get<std::string>(),
      .title = extracted["title"].get<std::string>(),
      .metadata = Value{{"url", source}, {"loader", "web"}, {"status_code", status}}};
}

}  // namespace korvel::runtime::knowledge::loaders
