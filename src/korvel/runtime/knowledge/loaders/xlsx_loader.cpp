#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/runtime/knowledge/loaders/internal/missing_reader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

#if KORVEL_WITH_OFFICE
#include "korvel/runtime/knowledge/loaders/internal/xlsx_text.hpp"
#endif

namespace korvel::runtime::knowledge::loaders {
namespace {

#if KORVEL_WITH_OFFICE
LoadedDocument read_xlsx_document(const std::string& source, const LoaderOptions& options) {
  std::string bytes = internal::read_source("XLSX", source, options);
  return {.content = internal::xlsx_text(bytes, options),
          .title = internal::title_stem(source),
          .metadata = Value{{"path", internal::normal_path(source)}, {"loader", "xlsx"}}};
}
#endif

}  // namespace

XLSXLoader::XLSXLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> XLSXLoader::do_load(std::string source) {
#if KORVEL_WITH_OFFICE
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_xlsx_document(source, options);
  });
#else
  internal::raise_missing_reader("libzip and pugixml", "XLSX", "xlsx", "KORVEL_WITH_OFFICE");
  co_return LoadedDocument{};
#endif
}

}  // namespace korvel::runtime::knowledge::loaders
