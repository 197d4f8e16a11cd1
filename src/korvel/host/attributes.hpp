// Objects read "by attribute": a small interface for values a library reads by name from an
// object of the caller's own making (a prompt runtime context, say).
//
// A plain `Value` map is not an attribute source: its keys are entries, not attributes. An object
// offers plain data through `get`, a nested object through `object` and a list of objects through
// `objects`; a name it does not offer reads as absent from all three.
//
//   struct Request : host::AttributeSource {
//     std::optional<Value> get(std::string_view name) const override {
//       if (name == "user_input") return Value("Hello");
//       return std::nullopt;
//     }
//   };
//   Request request;
//   request.get("user_input");   // "Hello"
//   request.get("capability");   // nullopt: not offered
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::host {

class AttributeSource;
using AttributeObject = std::shared_ptr<const AttributeSource>;

class AttributeSource {
 public:
  virtual ~AttributeSource() = default;

  // The data held by attribute `name`, or nullopt when the object offers no such attribute. An
  // attribute whose value is none is offered: it reads as a null `Value`.
  virtual std::optional<Value> get(std::string_view name) const = 0;

  // The object held by attribute `name`, itself read by attribute; null when the attribute is
  // absent or holds data rather than an object.
  virtual AttributeObject object(std::string_view /*name*/) const { return nullptr; }

  // The list of objects held by attribute `name`; nullopt when the attribute is absent or holds
  // data rather than objects.
  virtual std::optional<std::vector<AttributeObject>> objects(std::string_view /*name*/) const {
    return std::nullopt;
  }

  // Whether the object offers attribute `name` in any of the three forms.
  bool has(std::string_view name) const {
    return get(name).has_value() || object(name) != nullptr || objects(name).has_value();
  }
};

}  // namespace korvel::host
