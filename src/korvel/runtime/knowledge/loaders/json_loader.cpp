#include "korvel/runtime/knowledge/loaders/json_loader.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

LoadedDocument read_json_document(const std::string& source, const LoaderOptions& options) {
  std::string text = internal::decode_text(internal::read_source("JSON", source, options));
  Value parsed = host::json_loads(text, {.max_depth = static_cast<size_t>(options.max_json_depth),
                                         .max_bytes = static_cast<size_t>(options.max_file_bytes)});
  return {.content = host::json_dumps(parsed, {.indent = 2, .ensure_ascii = false}),
          .title = internal::title_stem(source),
          .metadata = Value{{"path", internal::normal_path(source)}, {"loader", "json"}}};
}

}  // namespace

JSONLoader::JSONLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> JSONLoader::do_load(std::string source) {
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_json_document(source, options);
  });
}

}  // namespace korvel::runtime::knowledge::loaders
