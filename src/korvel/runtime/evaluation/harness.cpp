#include "korvel/runtime/evaluation/harness.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/lines.hpp"
#include "korvel/host/text_file.hpp"
#include "korvel/runtime/evaluation/harness/internal/golden_line.hpp"

namespace korvel::runtime::evaluation::harness {

std::vector<GoldenExample> load_golden_dataset(const std::filesystem::path& path,
                                               GoldenDatasetOptions options) {
  // Read and checked as UTF-8 whole, so a bad byte fails the load before any line is parsed.
  const std::string text = host::read_utf8_file(path, options.max_file_bytes);
  const std::vector<std::string> lines = host::unicode::splitlines(text);
  std::vector<GoldenExample> examples;
  // Room for about one case per line, bounded by the bytes, so a file of blank lines reserves
  // little (a case takes a few dozen bytes at the least).
  examples.reserve(std::min(lines.size(), text.size() / 32));
  for (const std::string& line : lines) {
    if (auto example = internal::read_golden_line(line)) examples.push_back(std::move(*example));
  }
  if (examples.empty()) throw host::ValueError("golden dataset is empty: " + path.string());
  return examples;
}

}  // namespace korvel::runtime::evaluation::harness
