#include "korvel/runtime/knowledge/loaders/text.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

LoadedDocument read_text_document(const std::string& source, const LoaderOptions& options) {
  std::string text = internal::decode_text(internal::read_source("Text", source, options));
  return {.content = std::move(text),
          .title = internal::title_stem(source),
          .metadata = Value{{"path", internal::normal_path(source)}, {"loader", "text"}}};
}

}  // namespace

TextLoader::TextLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> TextLoader::do_load(std::string source) {
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_text_document(source, options);
  });
}

}  // namespace korvel::runtime::knowledge::loaders
