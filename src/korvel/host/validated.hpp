// Validated records: configuration, manifest and policy records built from outside data.
//
// A validated record is an ordinary record (see record.hpp) that declares, inside the struct,
//   - `static constexpr FieldRule field_rules[] = {...};`  bounds, element counts, requirements
//     and checks of fields (optional; a rule naming no described field, bounds on a field that is
//     no number, or an element count on a field that is no list or map, does not compile), and
//   - `static constexpr UnknownKeys unknown_keys = UnknownKeys::drop;`  what to do with keys that
//     name no field (optional; refused when absent).
// `validate<T>(value)` builds it from a `Value` map and reports every failure at once, each with
// its path, in one `ValidationError`. Nested records (and maps or lists of them) follow their own
// declarations. `to_value` (record.hpp) gives the plain dump; `field_names<T>()` the field list.
//
// Kinds accepted: a field takes only its own kind, except that an integer is accepted for a
// float. Text is never read as a number or a truth value, numbers and bools never stand for each
// other, null only fills a std::optional field, and an enumeration takes its text value.
//
//   struct ServerConfig {
//     std::string host = "0.0.0.0";
//     int port = 8000;
//     std::map<std::string, ProviderConfig> providers;
//     bool operator==(const ServerConfig&) const = default;
//     static constexpr FieldRule field_rules[] = {{.field = "port", .ge = 1, .le = 65535}};
//   };
//   BOOST_DESCRIBE_STRUCT(ServerConfig, (), (host, port, providers))
//
//   auto config = validate<ServerConfig>(json_loads(text));
//   // throws ValidationError:
//   //   2 validation errors for ServerConfig
//   //     port: must be <= 65535
//   //     providers.openai.timeout: expected float, got str
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"

namespace korvel::host {

// The declared constraints of one field. Bounds apply to numbers (and to a set std::optional
// number), `min_items` to lists and maps (and to a set std::optional one); a field without a
// rule has none.
//
// `check` runs on the given value once it has passed the field's type and its bounds, so it sees
// the field's own kind (null for an optional field given null). The ValueError it raises becomes
// the field's entry, with its message as written:
//   static void check_name(const Value& name) {
//     if (name.get_ref<const std::string&>().empty()) throw ValueError("name must not be empty");
//   }
//   static constexpr FieldRule field_rules[] = {{.field = "name", .check = &check_name}};
struct FieldRule {
  std::string_view field;
  std::optional<double> ge = std::nullopt;              // value >= ge
  std::optional<double> le = std::nullopt;              // value <= le
  std::optional<double> gt = std::nullopt;              // value > gt
  std::optional<double> lt = std::nullopt;              // value < lt
  bool required = false;                                // absent from the input: "field required"
  std::optional<std::size_t> min_items = std::nullopt;  // at least this many elements or entries
  void (*check)(const Value& value) = nullptr;
};

// A failed validation: every failing field, in input order. `what()` is
// "N validation error(s) for Type" followed by one indented "path: message" line per failure.
class ValidationError : public ValueError {
 public:
  ValidationError(std::string_view type_name, std::vector<FieldError> errors);

  std::string_view class_name() const noexcept override { return "ValidationError"; }
  const std::vector<FieldError>& errors() const noexcept { return errors_; }

 private:
  std::vector<FieldError> errors_;
};

// Builds a T from `value` with every declared rule checked. Raises ValidationError listing all
// failures (wrong kinds, bad values, bounds, missing required fields, refused unknown keys).
template <Record T>
T validate(const Value& value) {
  std::vector<FieldError> errors;
  internal::DecodeContext context(std::nullopt, &errors);
  T out{};
  internal::decode(value, out, std::string(), context);
  if (!errors.empty()) throw ValidationError(type_ref<T>().name(), std::move(errors));
  return out;
}

}  // namespace korvel::host

namespace korvel {
using host::FieldRule;
using host::validate;
using host::ValidationError;
}  // namespace korvel
