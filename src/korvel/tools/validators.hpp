// The extension points around a tool call, and the validator that ships with the system.
//
// `ToolValidator` checks a call before it runs (the runtime stops at the first refusal);
// `ResultTransformer` rewrites a successful output (each one receives the previous one's);
// `PermissionPolicy` is offered to hosts and used by nothing. `SchemaValidator` checks a call's
// arguments against the tool's input schema, honouring "properties", "required",
// "additionalProperties", and per property "type" and (for arrays) "items". It never raises for
// bad arguments: it answers a refused `ValidationResult` with code "TOOL_ARGUMENT_SCHEMA".
//
//   SchemaValidator validator;            // unknown arguments refused unless the schema allows
//   auto verdict = co_await validator.validate(call, descriptor, context);
//   verdict.error;  // "argument 'count' must be integer, got bool"
#pragma once

#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/context.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::tools {

class ToolValidator {
 public:
  virtual ~ToolValidator() = default;
  // A result with `valid` false means the call must not run. The caller awaits it at once, so
  // the call and descriptor outlive it.
  virtual async::Task<ValidationResult> validate(const core::ToolCall& call,
                                                 const ToolDescriptor& descriptor,
                                                 ToolContextPtr context) = 0;
};

class ResultTransformer {
 public:
  virtual ~ResultTransformer() = default;
  // The replacement of `result`; called synchronously.
  virtual Value transform(Value result, const ToolDescriptor* descriptor,
                          const ToolContextPtr& context) = 0;
};

class PermissionPolicy {
 public:
  virtual ~PermissionPolicy() = default;
  // Meaning of the answer left to implementations.
  virtual Value check(const ToolDescriptor& descriptor, const ToolContextPtr& context) = 0;
};

struct SchemaValidatorOptions {
  // Refuse arguments the schema does not declare when it says nothing about
  // "additionalProperties".
  bool strict = true;
};

class SchemaValidator : public ToolValidator {
 public:
  explicit SchemaValidator(SchemaValidatorOptions options = {}) : strict_(options.strict) {}

  async::Task<ValidationResult> validate(const core::ToolCall& call,
                                         const ToolDescriptor& descriptor,
                                         ToolContextPtr context) override;
  // The same check without a coroutine frame.
  ValidationResult check(const Value& arguments, const Value& input_schema) const;

 private:
  bool strict_;
};

}  // namespace korvel::tools
