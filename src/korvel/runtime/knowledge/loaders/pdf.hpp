// `PDFLoader`: the text of every page of a PDF file, pages joined by a blank line, with the
// document's own title when it has one.
//
//   PDFLoader loader;
//   auto doc = co_await loader.load("papers/scan.pdf");
//   doc.metadata["pages"];   // every page counted, empty ones included
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class PDFLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit PDFLoader(LoaderOptions options = {});

 protected:
  // Raises RuntimeError when korvel was built without its PDF reader (before the file is
  // looked at), FileNotFoundError "PDF source not found: <source>", ValueError for a file the
  // reader refuses, an encrypted file or more pages than `max_pdf_pages`.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
