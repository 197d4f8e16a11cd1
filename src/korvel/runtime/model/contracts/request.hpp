// The provider-neutral description of one model call.
//
// What the call is for, which model or provider is wanted, the input (messages, plain text or a
// prompt), generation settings, tool and format options, streaming options, hints for choosing a
// model, and who the call belongs to. Nothing is validated; unset optional fields are absent.
//
//   ModelRequest request{.request_id = "r1", .capability = ModelCapability::CHAT,
//                        .messages = std::vector<ChatMessage>{
//                            {.role = MessageRole::USER, .content = "Hi"}},
//                        .temperature = 0.2};
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/internal/text_or_list.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"

namespace korvel::runtime::model::contracts {

// Plain input of a request: nothing (null), one text, or several.
using RequestInput = internal::TextOrList<std::string>;

// One model call. `request_id` is required by meaning; `capability` defaults to the empty text
// (no capability named); `tools`, `images`, `audio`, `response_format` and `tool_choice` hold
// whatever form caller and provider agree on.
struct ModelRequest {
  std::string request_id{};
  CapabilityName capability{};
  std::optional<std::string> model{};
  std::optional<std::string> provider{};
  std::optional<std::vector<ChatMessage>> messages{};
  RequestInput input{};
  std::optional<std::vector<host::Value>> images{};
  std::optional<std::vector<host::Value>> audio{};
  std::optional<std::string> prompt{};
  std::optional<double> temperature{};
  std::optional<std::int64_t> max_tokens{};
  std::optional<double> top_p{};
  std::optional<std::int64_t> top_k{};
  std::optional<std::vector<std::string>> stop{};
  std::optional<double> frequency_penalty{};
  std::optional<double> presence_penalty{};
  std::optional<std::int64_t> seed{};
  host::Value response_format = nullptr;
  std::optional<std::vector<host::Value>> tools{};
  host::Value tool_choice = nullptr;
  bool stream = false;
  std::optional<StreamOptions> stream_options{};
  std::int64_t priority = 100;
  std::optional<double> cost_budget{};
  std::optional<double> latency_target_ms{};
  std::optional<std::string> user_preference{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> conversation_id{};
  host::Value metadata = nullptr;  // a map, or null
};
BOOST_DESCRIBE_STRUCT(ModelRequest, (),
                      (request_id, capability, model, provider, messages, input, images, audio,
                       prompt, temperature, max_tokens, top_p, top_k, stop, frequency_penalty,
                       presence_penalty, seed, response_format, tools, tool_choice, stream,
                       stream_options, priority, cost_budget, latency_target_ms, user_preference,
                       user_id, session_id, conversation_id, metadata))
KORVEL_RECORD_EQUALITY(ModelRequest)

}  // namespace korvel::runtime::model::contracts
