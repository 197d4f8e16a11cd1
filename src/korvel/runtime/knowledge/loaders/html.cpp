#include "korvel/runtime/knowledge/loaders/html.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

LoadedDocument read_html_document(const std::string& source, const LoaderOptions& options) {
  std::string text = internal::decode_text(internal::read_source("HTML", source, options));
  std::string path = internal::normal_path(source);
  Value page = infrastructure::web::extract_smart(text, path);
  return {.content = page["content"].get<std::string>(),
          .title = page["title"].get<std::string>(),
          .metadata = Value{{"path", path}, {"loader", "html"}}};
}

}  // namespace

HTMLLoader::HTMLLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> HTMLLoader::do_load(std::string source) {
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_html_document(source, options);
  });
}

}  // namespace korvel::runtime::knowledge::loaders
