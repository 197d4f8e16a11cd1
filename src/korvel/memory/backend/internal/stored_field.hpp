// Reading the fields of a stored memory record, for the backends' row codecs.
//
// A row that another writer, an older version or a damaged file left holds values of another
// shape than this library writes. Each reader here raises the library's TypeError or ValueError
// for such a value, and the codec's one boundary, around the decoding of a whole row, names
// where it was:
//
//   int column = 0;  // set by the row's reader as it reads each column
//   try {
//     return decode(row, column);
//   } catch (host::Exception& error) {
//     rethrow_naming(error, id, column);  // "memory_records row 'a', column tags_json: ..."
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::memory::backend::internal {

// The texts of the stored JSON list `list`. TypeError when `list` is not a list or an item is
// not a text.
std::vector<std::string> stored_texts(const Value& list);

// The numbers of the stored JSON list `list`. TypeError when `list` is not a list or an item is
// not a number (a bool included).
std::vector<double> stored_numbers(const Value& list);

// The number a column holds as text: the whole text in decimal notation, or "inf", "infinity"
// or "nan" in any case, with an optional sign and surrounding whitespace. ValueError for any
// other text (trailing characters included) and for a value beyond the type's range. For
// `double` and `std::int64_t`.
template <class Number>
Number stored_number(std::string_view text);

// Rethrows the library error being handled, its message now naming the `memory_records` row of
// `id` and the column at `column` (0-based, in table order). Call only inside a handler.
[[noreturn]] void rethrow_naming(host::Exception& error, std::string_view id, int column);

}  // namespace korvel::memory::backend::internal
