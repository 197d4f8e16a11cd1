// The complete answer of one model call.
//
// The model runtime builds it from the provider's answer: content and tool calls, who answered,
// why the answer ended, tokens, cost and latency. Readers that only want the text use `text()`.
//
//   ModelResponse response{.request_id = "r1", .content = "Paris",
//                          .finish_reason = FinishReason::STOP};
//   std::string answer = response.text();   // "Paris"; "" when there is no content
#pragma once

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"
#include "korvel/runtime/model/contracts/finish_reason.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"

namespace korvel::runtime::model::contracts {

// One model call's answer. `request_id` is required by meaning. Each response owns its usage and
// cost records; `tool_calls` is null (not empty) when the model requested none.
struct ModelResponse {
  std::string request_id{};
  std::string response_id{};
  std::optional<std::string> content{};
  std::optional<std::vector<ToolCall>> tool_calls{};
  std::string model{};
  std::string provider{};
  CapabilityName capability{};
  FinishReason finish_reason = FinishReason::UNKNOWN;
  TokenUsage usage{};
  CostInfo cost{};
  double latency_ms = 0.0;
  std::optional<double> first_token_ms{};
  std::optional<std::string> model_version{};
  bool is_streaming = false;
  std::optional<std::vector<host::Value>> safety_ratings{};
  bool content_filtered = false;
  host::Value metadata = nullptr;  // a map, or null

  // The answer's text: `content` when present, else the empty text. Never fails.
  std::string text() const { return content.value_or(std::string()); }
};
BOOST_DESCRIBE_STRUCT(ModelResponse, (),
                      (request_id, response_id, content, tool_calls, model, provider, capability,
                       finish_reason, usage, cost, latency_ms, first_token_ms, model_version,
                       is_streaming, safety_ratings, content_filtered, metadata))
KORVEL_RECORD_EQUALITY(ModelResponse)

}  // namespace korvel::runtime::model::contracts
