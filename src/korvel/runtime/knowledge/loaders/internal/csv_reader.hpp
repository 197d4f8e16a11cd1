// Comma-separated values in the common spreadsheet dialect: a comma between cells, a cell in
// double quotes holds commas and line breaks as text with "" for one quote, a row ends at LF, CR
// or CR LF outside quotes, no blanks dropped. Malformed text is read leniently: a quote inside an
// unquoted cell is kept, text after a closing quote is appended, a quote still open at the end
// closes there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runtime::knowledge::loaders::internal {

// The most characters one cell may hold.
inline constexpr size_t CSV_FIELD_LIMIT = 131'072;

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Fills `row` with the next row's cells (none for an empty line); false at the end. Raises
  // ValueError "field larger than field limit (131072)" for a longer cell.
  bool next(std::vector<std::string>& row);

  // Bytes whose code points were counted for the limit so far: each byte of a cell at most once.
  size_t bytes_counted() const { return bytes_counted_; }

 private:
  void check_limit(const std::string& field);

  std::string_view text_;
  size_t pos_ = 0;
  // The open cell's leading bytes already counted, and their code points.
  size_t field_counted_ = 0;
  size_t field_points_ = 0;
  size_t bytes_counted_ = 0;
};

// The loader's text of a CSV file: one line per data row, "name: cell" items joined by ", ",
// named by the first row; missing cells "None", surplus cells one "None" item in list form.
std::string csv_to_text(std::string_view text);

}  // namespace korvel::runtime::knowledge::loaders::internal
