// `JSONLoader`: a JSON file parsed and written again with an indentation of two, members in file
// order, non-ASCII text as itself, so every file comes out in one layout.
//
//   JSONLoader loader;
//   auto doc = co_await loader.load("data/config.json");   // content "{\n  \"a\": 1\n}"
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class JSONLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit JSONLoader(LoaderOptions options = {});

 protected:
  // Raises FileNotFoundError "JSON source not found: <source>", the JSON parser's
  // JSONDecodeError (a ValueError) for text that is not one JSON value or nests deeper than
  // `max_json_depth`, and the errors of `TextLoader` for the read.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
