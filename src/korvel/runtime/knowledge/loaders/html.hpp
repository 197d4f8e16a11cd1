// `HTMLLoader`: a local HTML file reduced to its title and main text by the web package's
// extraction.
//
//   HTMLLoader loader;
//   auto doc = co_await loader.load("site/index.html");   // title from <title>, or empty
#pragma once

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders {

class HTMLLoader : public Loader {
 public:
  // Empty `allowed_roots` are the working directory now.
  explicit HTMLLoader(LoaderOptions options = {});

 protected:
  // Raises FileNotFoundError "HTML source not found: <source>" and the read errors of
  // `TextLoader`; malformed markup is never refused.
  async::Task<LoadedDocument> do_load(std::string source) override;

 private:
  LoaderOptions options_;
};

}  // namespace korvel::runtime::knowledge::loaders
