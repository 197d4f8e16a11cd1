// `TextLoader`: a plain-text or Markdown file, whole, as strict UTF-8 with line ends turned into
// line feeds (a byte-order mark is kept).
//
//   TextLoader loader;
//   auto doc = co_await loader.load("notes/todo.md");   // title "todo", loader "text"
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class TextLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit TextLoader(LoaderOptions options = {});

 protected:
  // Raises FileNotFoundError "Text source not found: <source>", PermissionError outside the
  // roots, ValueError for text that is not UTF-8 or a file above the size cap.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
