#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"

#include <cstddef>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::prompt {
namespace {

// `text` with every run of `min_run` or more `c` shortened to `keep` of them.
std::string shorten_runs(std::string_view text, char c, std::size_t min_run, std::size_t keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != c) {
      out += text[i++];
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == c) ++run, ++i;
    out.append(run >= min_run ? keep : run, c);
  }
  return out;
}

}  // namespace

std::string NormalizeTransformer::transform(const std::string& prompt,
                                            const PromptContext& /*context*/) const {
  return host::unicode::strip(shorten_runs(shorten_runs(prompt, '\n', 3, 2), ' ', 2, 1));
}

}  // namespace korvel::runtime::prompt
