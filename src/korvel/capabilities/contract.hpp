// The input a capability expects: named fields with a type, a required flag and a predicate.
//
// `validate` collects every failure as one line and reports them together instead of raising.
//
//   CapabilityContract contract({{.name = "prompt", .type = ValueType::STR},
//                                {.name = "limit", .type = ValueType::INT, .required = false,
//                                 .validator = [](const Value& v) { return v > 0; }}});
//   ValidationResult result = contract.validate({{"limit", 0}});
//   // result.error: "Missing required field: prompt; Validation failed for limit"
#pragma once

#include <boost/describe.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::capabilities {

using tools::ValidationResult;

// The kinds of a value. A bool is also an INT (as a subtype); every value is an OBJECT.
enum class ValueType { NONE, BOOL, INT, FLOAT, STR, LIST, DICT, OBJECT };
BOOST_DESCRIBE_ENUM(ValueType, NONE, BOOL, INT, FLOAT, STR, LIST, DICT, OBJECT)

// True when `value` is of kind `type` or of a kind derived from it.
bool is_instance(const Value& value, ValueType type);
// The short name of a kind as messages show it: "NoneType", "bool", "int", "float", "str",
// "list", "dict", "object".
std::string_view short_name(ValueType type);

struct ContractField {
  std::string name{};
  ValueType type = ValueType::OBJECT;
  bool required = true;
  std::string description{};
  // Carried for callers: validation never fills a missing key with it.
  Value default_{};
  // An extra check of a present value of the right type.
  std::function<bool(const Value&)> validator{};
};
BOOST_DESCRIBE_STRUCT(ContractField, (), (name, type, required, description, default_, validator))

class CapabilityContract {
 public:
  explicit CapabilityContract(std::vector<ContractField> fields);

  // Checks each field in order: "Missing required field: {name}", "Invalid type for {name}:
  // expected {type}, got {type}" (validator then skipped) or "Validation failed for {name}".
  // The lines join with "; " into `error`; `valid` exactly when there are none. A validator's own
  // error propagates.
  ValidationResult validate(const Value& data) const;

  bool has_field(const std::string& name) const { return field_map_.contains(name); }
  // The last field declared under `name`, or null.
  const ContractField* get_field(const std::string& name) const;

  std::vector<ContractField> fields;

 private:
  host::TextHashMap<std::size_t> field_map_;
};

}  // namespace korvel::capabilities
