#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/loaders/internal/csv_reader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

LoadedDocument read_csv_document(const std::string& source, const LoaderOptions& options) {
  // Line ends reach the parser as they are in the file.
  std::string bytes = internal::read_source("CSV", source, options);
  host::unicode::check_utf8(bytes);
  return {.content = internal::csv_to_text(bytes),
          .title = internal::title_stem(source),
          .metadata = Value{{"path", internal::normal_path(source)}, {"loader", "csv"}}};
}

}  // namespace

CSVLoader::CSVLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> CSVLoader::do_load(std::string source) {
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_csv_document(source, options);
  });
}

}  // namespace korvel::runtime::knowledge::loaders
