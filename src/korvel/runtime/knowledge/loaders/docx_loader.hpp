// `DOCXLoader`: the paragraphs of a Word document's body in document order, table cells
// included, one per line; headers, footers and notes are left out.
//
//   DOCXLoader loader;
//   auto doc = co_await loader.load("memo.docx");   // title "memo", always the file's stem
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class DOCXLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit DOCXLoader(LoaderOptions options = {});

 protected:
  // Raises RuntimeError when korvel was built without its office reader (before the file is
  // looked at), FileNotFoundError "DOCX source not found: <source>", ValueError for a damaged or
  // foreign file, a DTD in its XML, or an archive beyond the entry or inflation caps.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
