// A runtime context for prompt tests: an object whose attributes are the entries it was built
// with (unlike a plain Value map, which offers none).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/attributes.hpp"
#include "korvel/host/value.hpp"

namespace korvel::test_support {

class RuntimeContext : public host::AttributeSource {
 public:
  explicit RuntimeContext(Value attributes, host::AttributeObject knowledge = nullptr,
                          host::AttributeObject memory = nullptr)
      : attributes_(std::move(attributes)),
        knowledge_(std::move(knowledge)),
        memory_(std::move(memory)) {}

  std::optional<Value> get(std::string_view name) const override {
    const Value* found = host::find_key(attributes_, name);
    if (!found) return std::nullopt;
    return *found;
  }
  host::AttributeObject object(std::string_view name) const override {
    if (name == "knowledge") return knowledge_;
    if (name == "memory") return memory_;
    return nullptr;
  }

 private:
  Value attributes_;
  host::AttributeObject knowledge_;
  host::AttributeObject memory_;
};

inline host::AttributeObject runtime_context(Value attributes,
                                             host::AttributeObject knowledge = nullptr,
                                             host::AttributeObject memory = nullptr) {
  return std::make_shared<RuntimeContext>(std::move(attributes), std::move(knowledge),
                                          std::move(memory));
}

}  // namespace korvel::test_support
