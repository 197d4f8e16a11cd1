// What a tool-capable chat call returns: the answer text, the tool calls the model asked for, the
// token counts and why the model stopped.
//
// Plain records, built with designated initialisers; nothing is validated or derived (a vendor's
// `total_tokens` is kept as reported, never summed).
//
//   ProviderResponse answer{.text = "Hello", .tool_calls = std::nullopt,
//                           .usage = {.input_tokens = 10, .output_tokens = 2, .total_tokens = 12}};
//   answer.finish_reason;  // "stop"
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::providers {

// One tool invocation the model asked for. `extras` holds vendor data that must go back with the
// call on the next turn (null when the vendor sent none).
struct ProviderToolCall {
  std::string id{};
  std::string name{};
  Value arguments = Value::object();
  Value extras = nullptr;

  bool operator==(const ProviderToolCall& other) const {
    return id == other.id && name == other.name && value_equal(arguments, other.arguments) &&
           value_equal(extras, other.extras);
  }
};
BOOST_DESCRIBE_STRUCT(ProviderToolCall, (), (id, name, arguments, extras))

// Token counts of one call; all zero means no usage was reported.
struct ProviderUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t total_tokens = 0;

  bool operator==(const ProviderUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProviderUsage, (), (input_tokens, output_tokens, total_tokens))

// The answer of one `chat` call. `text` is absent when the answer carries no text, `tool_calls`
// when it requests none (never an empty list); `raw` is the vendor's decoded answer.
struct ProviderResponse {
  std::optional<std::string> text{};
  std::optional<std::vector<ProviderToolCall>> tool_calls{};
  ProviderUsage usage{};
  std::string finish_reason = "stop";
  Value raw = nullptr;

  bool operator==(const ProviderResponse& other) const {
    return text == other.text && tool_calls == other.tool_calls && usage == other.usage &&
           finish_reason == other.finish_reason && value_equal(raw, other.raw);
  }
};
BOOST_DESCRIBE_STRUCT(ProviderResponse, (), (text, tool_calls, usage, finish_reason, raw))

}  // namespace korvel::providers
