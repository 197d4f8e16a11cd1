// The text of an XLSX workbook: one section per worksheet in workbook order ("# <name>\n" and
// its rows), cells of a row joined by ", ", formulas as their stored values, dates as
// "YYYY-MM-DD HH:MM:SS". Chart sheets are not worksheets and give nothing.
#pragma once

#include <string>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::loaders::internal {

// Whether each number format a workbook's styles define shows a date, by its numFmtId. The ids
// come from the file, and `std::hash` of an integer is the integer: ids a multiple of the table's
// size apart would share a bucket.
using NumberFormatDates = host::HashMap<long, bool, host::IntegerHash>;

// Raises ValueError for bytes that are no readable workbook or exceed the caps of `options`.
std::string xlsx_text(const std::string& bytes, const LoaderOptions& options);

}  // namespace korvel::runtime::knowledge::loaders::internal
