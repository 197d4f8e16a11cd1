#include "korvel/runtime/knowledge/loaders/registry.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"
#include "korvel/runtime/knowledge/loaders/docx_loader.hpp"
#include "korvel/runtime/knowledge/loaders/html.hpp"
#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"
#include "korvel/runtime/knowledge/loaders/json_loader.hpp"
#include "korvel/runtime/knowledge/loaders/pdf.hpp"
#include "korvel/runtime/knowledge/loaders/text.hpp"
#include "korvel/runtime/knowledge/loaders/web.hpp"
#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"

namespace korvel::runtime::knowledge::loaders {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string extension_key(std::string_view extension) {
  std::string key = host::unicode::lower(extension);
  size_t start = key.find_first_not_of('.');
  return start == std::string::npos ? std::string() : key.substr(start);
}

// The scheme of `url` in lower case, or empty when it has none.
std::string url_scheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return {};
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return ascii_lower(url.substr(0, colon));
}

std::string text_of(const Value& value) {
  return value.is_string() ? value.get<std::string>() : host::str_form(value);
}

const Value* entry(const Value& spec, const char* key) {
  if (!spec.is_object()) return nullptr;
  auto it = spec.find(key);
  return it == spec.end() ? nullptr : &*it;
}

}  // namespace

void LoaderRegistry::register_extension(std::string_view extension,
                                        std::shared_ptr<Loader> loader) {
  if (!loader) throw TypeError("loader must not be null");
  by_extension_[extension_key(extension)] = std::move(loader);
}

void LoaderRegistry::register_web(std::shared_ptr<Loader> loader) {
  if (!loader) throw TypeError("loader must not be null");
  web_ = std::move(loader);
}

std::pair<std::shared_ptr<Loader>, std::string> LoaderRegistry::resolve(const Value& spec) const {
  if (const Value* url = entry(spec, "url"); url && host::truthy(*url)) {
    std::string text = text_of(*url);
    std::string scheme = url_scheme(text);
    if (scheme != "http" && scheme != "https") {
      throw ValueError("Only http(s) URLs are supported, got: " + text);
    }
    if (!web_) throw ValueError("No web loader registered for 'url' specs");
    return {web_, text};
  }
  const Value* path = entry(spec, "path");
  if (!path || !host::truthy(*path)) {
    throw ValueError("Document spec needs 'content', 'path' or 'url'");
  }
  std::string text = text_of(*path);
  std::string key = extension_key(internal::suffix(text));
  auto it = by_extension_.find(key);
  if (it == by_extension_.end()) {
    std::string supported;
    for (const auto& [name, loader] : by_extension_) {
      if (!supported.empty()) supported += ", ";
      supported += name;
    }
    throw ValueError(fmt::format("No loader for extension '.{}' (supported: {})", key, supported));
  }
  return {it->second, text};
}

async::Task<LoadedDocument> LoaderRegistry::load_spec(Value spec) const {
  auto [loader, source] = resolve(spec);
  co_return co_await loader->load(std::move(source));
}

LoaderRegistry default_loader_registry(const LoaderOptions& options) {
  LoaderOptions resolved = internal::resolve_roots(options);
  LoaderRegistry registry;
  auto text = std::make_shared<TextLoader>(resolved);
  for (const char* key : {"txt", "md", "markdown"}) registry.register_extension(key, text);
  auto html = std::make_shared<HTMLLoader>(resolved);
  for (const char* key : {"html", "htm"}) registry.register_extension(key, html);
  registry.register_extension("pdf", std::make_shared<PDFLoader>(resolved));
  registry.register_extension("csv", std::make_shared<CSVLoader>(resolved));
  registry.register_extension("json", std::make_shared<JSONLoader>(resolved));
  registry.register_extension("docx", std::make_shared<DOCXLoader>(resolved));
  registry.register_extension("xlsx", std::make_shared<XLSXLoader>(resolved));
  registry.register_web(std::make_shared<WebLoader>());
  return registry;
}

}  // namespace korvel::runtime::knowledge::loaders
