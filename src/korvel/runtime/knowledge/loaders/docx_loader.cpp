#include "korvel/runtime/knowledge/loaders/docx_loader.hpp"

#include "korvel/async/to_thread.hpp"
#include "korvel/runtime/knowledge/loaders/internal/missing_reader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

#if KORVEL_WITH_OFFICE
#include "korvel/runtime/knowledge/loaders/internal/docx_text.hpp"
#endif

namespace korvel::runtime::knowledge::loaders {
namespace {

#if KORVEL_WITH_OFFICE
LoadedDocument read_docx_document(const std::string& source, const LoaderOptions& options) {
  std::string bytes = internal::read_source("DOCX", source, options);
  return {.content = internal::docx_text(bytes, options),
          .title = internal::title_stem(source),
          .metadata = Value{{"path", internal::normal_path(source)}, {"loader", "docx"}}};
}
#endif

}  // namespace

DOCXLoader::DOCXLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> DOCXLoader::do_load(std::string source) {
#if KORVEL_WITH_OFFICE
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_docx_document(source, options);
  });
#else
  internal::raise_missing_reader("libzip and pugixml", "DOCX", "docx", "KORVEL_WITH_OFFICE");
  co_return LoadedDocument{};
#endif
}

}  // namespace korvel::runtime::knowledge::loaders
