// `LoaderRegistry`: picks the loader for a document specification, a map with "url" (a web
// page) or "path" (a file whose extension picks the loader); `default_loader_registry` fills one
// with every built-in loader.
//
//   LoaderRegistry registry = default_loader_registry();
//   LoadedDocument doc = co_await registry.load_spec(Value{{"path", "docs/Guide.MD"}});
//   registry.resolve(Value{{"url", "https://example.org"}});   // {the web loader, the url}
//
// A non-empty "url" decides alone; the registry reads no other key than "url" and "path".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class LoaderRegistry {
 public:
  // Files `loader` under `extension` lower-cased without its leading dots (".TXT", "txt" and
  // "..txt" are one key); the last registration under a key wins. Raises TypeError for null.
  void register_extension(std::string_view extension, std::shared_ptr<Loader> loader);
  // Makes `loader` the loader of "url" specifications. Raises TypeError for null.
  void register_web(std::shared_ptr<Loader> loader);

  // The loader for `spec` and the source text to give it. Raises ValueError "Only http(s) URLs
  // are supported, got: <url>", "No web loader registered for 'url' specs", "Document spec needs
  // 'content', 'path' or 'url'" or "No loader for extension '.<key>' (supported: <keys>)".
  std::pair<std::shared_ptr<Loader>, std::string> resolve(const Value& spec) const;

  // The document `spec` names; the loader's errors pass through unchanged.
  async::Task<LoadedDocument> load_spec(Value spec) const;

 private:
  std::map<std::string, std::shared_ptr<Loader>> by_extension_;
  std::shared_ptr<Loader> web_;
};

// A new registry with new instances of every built-in loader: txt, md and markdown share one
// text loader, html and htm one HTML loader; csv, json, pdf, docx and xlsx have their own, and
// "url" specifications go to a web loader with a default fetcher of its own. `options` confine
// and cap every file loader.
LoaderRegistry default_loader_registry(const LoaderOptions& options = {});

}  // namespace korvel::runtime::knowledge::loaders
