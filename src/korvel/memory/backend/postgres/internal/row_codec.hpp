// The one mapping between a `MemoryRecord` and a row of `memory_records`, both ways, in the
// text form the PostgreSQL client speaks.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/infrastructure/postgres/result.hpp"
#include "korvel/infrastructure/postgres/statement.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory::backend::internal {

namespace pg = korvel::infrastructure::postgres;

// The 35 parameters of the record upsert, in column order. Raises what the JSON writer raises
// for a value it cannot write, before anything is sent.
pg::Params record_params(const MemoryRecord& record);
// Rows of `columns` parameters (row `at` from `row_at(at)`) as one array parameter per column,
// each holding the rows' values in row order ({"a",NULL,"c"}), for `unnest`.
pg::Params column_arrays(std::size_t columns, std::size_t rows,
                         const std::function<pg::Params(std::size_t)>& row_at);
// The 35 columns of many records at once, as `column_arrays`.
pg::Params record_array_params(std::span<const MemoryRecord> records);

// Decodes every row of `result` (which holds the 35 columns; others are ignored). KeyError for a
// missing column; TypeError or ValueError naming the row's id and the column for a value of
// another shape than this codec writes (a stored type or lifecycle that is no member's text, a
// list column holding anything but a list of texts, a number that is not one).
std::vector<MemoryRecord> decode_records(const pg::Result& result);

// The vector text the vector column takes: "[0.5,-1.0,2.25]". ValueError naming the first
// component that is NaN or infinite.
std::string vector_literal(const std::vector<double>& embedding);

// A timestamp as the TIMESTAMP columns take it: naive UTC (an aware value is brought to UTC).
std::string timestamp_param(const host::Timestamp& t);
// A TIMESTAMP column's text ("2024-05-01 12:00:00.25") as a naive timestamp.
host::Timestamp parse_timestamp(std::string_view text);

// `items` as one text-array parameter ({"a","b"}), for `= ANY($n)`.
std::string text_array(const std::vector<std::string>& items);
// Appends `value` to an array parameter as one element: quoted, or NULL.
void append_array_element(std::string& array, std::optional<std::string_view> value);

}  // namespace korvel::memory::backend::internal
