// `CSVLoader`: a comma-separated file with a header row, one line per data row of
// "name: cell" items joined by ", ".
//
//   CSVLoader loader;
//   auto doc = co_await loader.load("people.csv");   // "name: Ann, age: 30\nname: Bob, age: "
//
// A row with fewer cells than names gives the rest "None"; surplus cells form one last item named
// "None" holding them in list form ("None: ['x', 'y']"); a repeated name is one item at its first
// place holding its last cell. Line breaks inside quoted cells are kept as they are in the file.
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class CSVLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit CSVLoader(LoaderOptions options = {});

 protected:
  // Raises FileNotFoundError "CSV source not found: <source>", ValueError for text that is not
  // UTF-8 and for a cell above 131,072 characters, and the read errors of `TextLoader`.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
