#include "korvel/runtime/prediction/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::prediction {
namespace {

constexpr std::string_view NOT_A_DATETIME =
    "), not a datetime: it is compared with the other timestamps on every deciding path, and a "
    "value that cannot be compared fails inside a read rather than at the write that introduced "
    "it";

constexpr std::string_view NOT_STORABLE_TAIL =
    ". It is a str, so the type gate passes it, and an in-memory store keeps it while SQLite's "
    "text binding refuses it -- one input, two stores, two answers. A JSON decoder produces a lone "
    "surrogate from an ordinary payload; repair the text at the boundary that decoded it";

std::string label_field(std::string_view name) { return fmt::format("prediction.{}", name); }

}  // namespace

void require_comparable_datetimes(std::initializer_list<NamedTime> values) {
  require_comparable_datetimes(std::span<const NamedTime>(values.begin(), values.size()));
}

void require_comparable_datetimes(std::span<const NamedTime> values) {
  std::vector<std::pair<std::string_view, bool>> awareness;
  for (const NamedTime& item : values) {
    if (!item.value) {
      throw PredictionValidationError(
          fmt::format("{} is a NoneType (None{}", item.name, NOT_A_DATETIME));
    }
    awareness.emplace_back(item.name, item.value->is_aware());
  }
  const bool any_aware = std::any_of(awareness.begin(), awareness.end(),
                                     [](const auto& entry) { return entry.second; });
  const bool any_naive = std::any_of(awareness.begin(), awareness.end(),
                                     [](const auto& entry) { return !entry.second; });
  if (!(any_aware && any_naive)) return;
  std::sort(awareness.begin(), awareness.end());
  std::string listed;
  for (const auto& [name, aware] : awareness) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{} is {}", name, aware ? "aware" : "naive");
  }
  throw PredictionValidationError(
      "timezone-aware and naive datetimes cannot be compared, so no time rule can be applied to "
      "this mix: " +
      listed);
}

double require_real_finite_number(std::string_view name, double value, std::string_view why) {
  if (!std::isfinite(value)) {
    throw PredictionValidationError(
        fmt::format("{} {} is not finite: {}", name, host::repr_float(value), why));
  }
  return value;
}

Value require_real_finite_number(std::string_view name, const Value& value, std::string_view why) {
  if (value.is_boolean() || !value.is_number()) {
    throw PredictionValidationError(fmt::format("{} is a {} ({}), not a number: {}", name,
                                                host::type_name(value), host::repr(value), why));
  }
  if (value.is_number_float()) require_real_finite_number(name, value.get<double>(), why);
  return value;
}

void require_row_sequence(std::string_view name, const Value& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return;
  throw PredictionValidationError(
      fmt::format("{} is a {} ({}), not an int: `seq` is the row identity `after_seq` and "
                  "`_check_operation_grade` address rows by, and `evidence_order` ranks on it",
                  name, host::type_name(value), host::repr(value)));
}

void require_storable_text(std::string_view name, std::string_view text, std::string_view why) {
  if (unicode::is_valid_utf8(text)) return;
  throw PredictionValidationError(
      fmt::format("{} is a str the durable store cannot hold ({}): it is not well-formed UTF-8 (a "
                  "lone surrogate or an invalid byte sequence). {}{}",
                  name, host::repr_string(text), why, NOT_STORABLE_TAIL));
}

void require_text(std::string_view name, std::string_view text, std::string_view why) {
  require_storable_text(name, text, why);
}

void require_abandon_reason(std::string_view name, std::string_view text) {
  // Ill-formed text is never blank; it is refused as unstorable below.
  if (unicode::is_valid_utf8(text) && unicode::strip(text).empty()) {
    throw PredictionValidationError(fmt::format(
        "{} is {}, which carries no reason: None already means 'not abandoned', so this reaches "
        "the ABANDONED status without the reason abandon() requires -- a terminal row that never "
        "says why it was withdrawn. `''` was already refused here and every whitespace spelling "
        "of it was not, which is the same row with a character in it",
        name, host::repr_string(text)));
  }
  require_storable_text(name, text,
                        "it is the only record of WHY a row was withdrawn and it is written to a "
                        "TEXT column, so a value no UTF-8 store can encode makes the withdrawal "
                        "itself unstorable");
}

void require_row_id(std::string_view name, std::string_view text) {
  require_text(name, text, ROW_ID_WHY);
}

void require_optional_label(std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string field = label_field(name);
  if (value->empty()) {
    throw PredictionValidationError(fmt::format(
        "{} is the empty string: None already means 'not declared', so a second spelling of it "
        "makes two predictions that declared nothing look like two different strata — which is "
        "precisely the independence the quorum rule is counting",
        field));
  }
  require_storable_text(field, *value,
                        "it is an opaque label written to a TEXT column and grouped by, so a value "
                        "no UTF-8 store can encode is a stratum one store reports and the other "
                        "refuses the whole row for");
}

void require_optional_label(std::string_view name, const Value& value) {
  if (value.is_null()) return;
  if (!value.is_string()) {
    throw PredictionValidationError(fmt::format(
        "prediction.{} is a {} ({}), not a string or None: it is an OPAQUE label the engine only "
        "ever groups by, so a non-string is a stratum that either cannot be grouped into a report "
        "at all or silently merges with the stringified spelling of itself",
        name, host::type_name(value), host::repr(value)));
  }
  require_optional_label(name, std::optional<std::string>(value.get<std::string>()));
}

}  // namespace korvel::runtime::prediction
