// The text of an XLSX workbook: one section per worksheet in workbook order ("# <name>\n" and
// its rows), cells of a row joined by ", ", formulas as their stored values, dates as
// "YYYY-MM-DD HH:MM:SS". Chart sheets are not worksheets and give nothing.
#pragma once

#include <string>

#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

// Raises ValueError for bytes that are no readable workbook or exceed the caps of `options`.
std::string xlsx_text(const std::string& bytes, const LoaderOptions& options);

}  // namespace korvel::runtime::knowledge::loaders::internal
