// Column texts of a stored prediction row, as a damaged or hand-edited database may hold them.
// Every row decodes into a prediction or an unreadable one carrying its error, never a crash;
// the number reader answers a finite number or nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/runtime/prediction/comparators.hpp"
#include "korvel/runtime/prediction/internal/sqlite_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace prediction = korvel::runtime::prediction;
  std::string_view text = korvel::fuzz::as_text(data, size);
  // Columns are separated by NUL; a column that reads as a number is stored as one, and "~" is
  // NULL, as SQLite's affinities would hand them back.
  using Cell = prediction::internal::Cell;
  prediction::internal::StoredRow row;
  for (int column = 0; column < 17; ++column) {
    auto [head, rest] = korvel::fuzz::split_at_nul(text);
    text = rest;
    if (head == "~") {
      row.emplace_back();
    } else if (auto number = prediction::parse_finite_number(head); number && column == 7) {
      row.push_back(Cell{.kind = Cell::Kind::REAL, .real = *number});
    } else {
      row.push_back(Cell{.kind = Cell::Kind::TEXT, .text = head});
    }
  }
  try {
    const prediction::PredictionRow decoded = prediction::internal::decode_row(row);
    if (const auto* bad = std::get_if<prediction::UnreadablePrediction>(&decoded)) {
      if (bad->message().empty()) std::abort();
    }
  } catch (...) {
    std::abort();
  }
  const auto number = prediction::parse_finite_number(korvel::fuzz::as_text(data, size));
  if (number && !std::isfinite(*number)) std::abort();
  return 0;
}
