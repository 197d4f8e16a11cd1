// The small records the library exchanges: conversation turns, tool calls and their results, the
// request pipeline's request and response, and a generic success-or-failure result.
//
// Plain records: fields in declared order, built with designated initialisers, every map default
// fresh per instance, nothing validated or converted. Equality is field by field within one type
// (a `Request` never compares with a `Response`); `record_repr` (or fmt) gives the text form.
//
//   Message turn{.role = "user", .content = "hi"};
//   ToolCall call{.id = "c1", .name = "search", .arguments = {{"q", "korvel"}}};
//   Result done = Result::ok(42);
//   record_repr(call);  // ToolCall(id='c1', name='search', arguments={'q': 'korvel'})
#pragma once

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::core {

// One turn of a conversation. `role` is free text; the system uses "system", "user",
// "assistant" and "tool".
struct Message {
  std::string role{};
  std::string content{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Message, (), (role, content, metadata))
KORVEL_RECORD_EQUALITY(Message)

// A model's request to run the tool `name` with `arguments` (by parameter name).
struct ToolCall {
  std::string id{};
  std::string name{};
  Value arguments = Value::object();
};
BOOST_DESCRIBE_STRUCT(ToolCall, (), (id, name, arguments))
KORVEL_RECORD_EQUALITY(ToolCall)

// The outcome of the call `call_id` as handed back to the model; `error` is set on failure.
struct ToolResult {
  std::string call_id{};
  Value content{};
  std::optional<std::string> error{};
};
BOOST_DESCRIBE_STRUCT(ToolResult, (), (call_id, content, error))
KORVEL_RECORD_EQUALITY(ToolResult)

// Input of the request pipeline.
struct Request {
  std::string id{};
  Value data{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Request, (), (id, data, metadata))
KORVEL_RECORD_EQUALITY(Request)

// Output of the request pipeline: the answer to the request `id`, with facts about the run (and
// the error on failure) in `metadata`.
struct Response {
  std::string id{};
  Value data{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Response, (), (id, data, metadata))
KORVEL_RECORD_EQUALITY(Response)

// A generic success-or-failure value, for host code.
struct Result {
  bool success = false;
  Value value{};
  std::optional<std::string> error{};

  // A success holding `value`.
  static Result ok(Value value = nullptr) { return {.success = true, .value = std::move(value)}; }
  // A failure with the text `error`.
  static Result fail(std::string error) { return {.success = false, .error = std::move(error)}; }
};
BOOST_DESCRIBE_STRUCT(Result, (), (success, value, error))
KORVEL_RECORD_EQUALITY(Result)

}  // namespace korvel::core
