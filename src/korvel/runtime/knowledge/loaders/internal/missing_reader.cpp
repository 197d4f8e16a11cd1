#include "korvel/runtime/knowledge/loaders/internal/missing_reader.hpp"

#include <fmt/format.h>

#include <exception>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

void raise_missing_reader(std::string_view reader, std::string_view kind, std::string_view feature,
                          std::string_view build_option) {
  try {
    throw ImportError(fmt::format("No module named '{}'", reader));
  } catch (const ImportError&) {
    std::throw_with_nested(RuntimeError(fmt::format(
        "The {} reader ({}) is required for {} loading: install the optional feature \"{}\" "
        "(build korvel with {}=ON)",
        kind, reader, kind, feature, build_option)));
  }
}

}  // namespace korvel::runtime::knowledge::loaders::internal
