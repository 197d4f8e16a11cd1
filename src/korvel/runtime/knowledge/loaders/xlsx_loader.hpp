// `XLSXLoader`: every worksheet of an XLSX workbook as a section "# <sheet name>" followed by one
// line per row, cells joined by ", ", formulas as the values the file stores.
//
//   XLSXLoader loader;
//   auto doc = co_await loader.load("budget.xlsx");   // "# Sheet1\nItem, Cost\nTea, 2.5"
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class XLSXLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit XLSXLoader(LoaderOptions options = {});

 protected:
  // Raises RuntimeError when korvel was built without its office reader (before the file is
  // looked at), FileNotFoundError "XLSX source not found: <source>", ValueError for a damaged or
  // foreign file, a DTD in its XML, or an archive beyond the entry or inflation caps.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
