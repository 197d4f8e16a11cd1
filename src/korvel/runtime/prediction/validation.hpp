// The checks every prediction record runs when it is built and every stored-row read runs when
// it rebuilds a row.
//
// Each refusal is a `PredictionValidationError` whose message names the field, shows the value
// in display form and ends with the reason the rule exists; most checks take that reason from
// the caller as `why`, so one check serves many fields.
//
//   require_text("basis_ref.source_id", id, "it identifies the record the prediction stands on");
//   double c = require_real_finite_number("evidence.confidence", 0.5, "it is averaged");
//   require_comparable_datetimes({{"evidence.observed_at", now}, {"evidence.event_at", at}});
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/prediction/errors.hpp"

namespace korvel::runtime::prediction {

// The reason `require_row_id` gives.
inline constexpr std::string_view ROW_ID_WHY =
    "it is the handle every by-id route addresses ONE row with, and the two stores address rows "
    "differently: an in-memory store keys a map with it while SQLite binds it into a TEXT column, "
    "so the id must be text both can hold unchanged";

// One named timestamp for `require_comparable_datetimes`; absent is not a timestamp.
struct NamedTime {
  std::string_view name;
  std::optional<Timestamp> value;
};

// Each value must be present, and all of them aware or all naive. The first absent one is
// refused as "not a datetime"; a mix lists every field, sorted by name, as aware or naive.
void require_comparable_datetimes(std::initializer_list<NamedTime> values);
// The same over a list built at run time.
void require_comparable_datetimes(std::span<const NamedTime> values);

// `value` must be finite: "<name> nan is not finite: <why>".
double require_real_finite_number(std::string_view name, double value, std::string_view why);
// The same for a stored value, which must first be a number and not a bool
// ("<name> is a str ('x'), not a number: <why>"). Returns the number as stored (an integer
// stays an integer).
Value require_real_finite_number(std::string_view name, const Value& value, std::string_view why);

// A stored row sequence must be an integer and not a bool.
void require_row_sequence(std::string_view name, const Value& value);

// `text` must be well-formed UTF-8, which is what a durable store can hold.
void require_storable_text(std::string_view name, std::string_view text, std::string_view why);
// A text field: storable (the empty text passes).
void require_text(std::string_view name, std::string_view text, std::string_view why);
// A withdrawal reason: not empty or blank after stripping whitespace, and storable. The caller
// keeps the reason exactly as passed.
void require_abandon_reason(std::string_view name, std::string_view text);
// A row id: any storable text, the empty one included.
void require_row_id(std::string_view name, std::string_view text);
// An optional grouping label of a prediction (`name` is the bare field, messages say
// "prediction.<name>"): absent, or a non-empty storable text.
void require_optional_label(std::string_view name, const std::optional<std::string>& value);
// The same for a stored value, which must be null or text.
void require_optional_label(std::string_view name, const Value& value);

}  // namespace korvel::runtime::prediction
