#include "korvel/runtime/knowledge/loaders/pdf.hpp"

#include <fmt/format.h>

#include <climits>
#include <memory>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/loaders/internal/missing_reader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

#if KORVEL_WITH_PDF
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#endif

namespace korvel::runtime::knowledge::loaders {
namespace {

#if KORVEL_WITH_PDF
std::string utf8_of(const poppler::ustring& text) {
  poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

LoadedDocument read_pdf_document(const std::string& source, const LoaderOptions& options) {
  std::string bytes = internal::read_source("PDF", source, options);
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    throw ValueError("PDF source too large: " + source);
  // The reader's own diagnostics would go to stderr; its refusals are reported as errors here.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) throw ValueError("PDF source is not a readable PDF document: " + source);
  if (document->is_locked()) throw ValueError("PDF source is encrypted: " + source);
  const int pages = document->pages();
  if (pages > options.max_pdf_pages) {
    throw ValueError(
        fmt::format("PDF source {} has {} pages, above {} (LoaderOptions.max_pdf_pages)", source,
                    pages, options.max_pdf_pages));
  }
  std::string content;
  for (int i = 0; i < pages; ++i) {
    if (i > 0) content += "\n\n";
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (page) {
      std::string text =
          utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
      // The reader ends every page with line feeds and a form feed of its own.
      if (!text.empty() && text.back() == '\f') text.pop_back();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      content += text;
    }
  }
  size_t begin = 0;
  while (begin < content.size() && is_space(content[begin])) ++begin;
  size_t end = content.size();
  while (end > begin && is_space(content[end - 1])) --end;
  std::string title = utf8_of(document->info_key("Title"));
  return {.content = content.substr(begin, end - begin),
          .title = title.empty() ? internal::title_stem(source) : title,
          .metadata =
              Value{{"path", internal::normal_path(source)}, {"loader", "pdf"}, {"pages", pages}}};
}
#endif

}  // namespace

PDFLoader::PDFLoader(LoaderOptions options)
    : options_(internal::resolve_roots(std::move(options))) {}

async::Task<LoadedDocument> PDFLoader::do_load(std::string source) {
#if KORVEL_WITH_PDF
  co_return co_await async::to_thread([source = std::move(source), options = options_] {
    return read_pdf_document(source, options);
  });
#else
  internal::raise_missing_reader("poppler-cpp", "PDF", "pdf", "KORVEL_WITH_PDF");
  co_return LoadedDocument{};
#endif
}

}  // namespace korvel::runtime::knowledge::loaders
