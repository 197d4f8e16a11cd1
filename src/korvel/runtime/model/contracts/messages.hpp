// The provider-neutral vocabulary of a chat exchange with a model.
//
// A `ChatMessage` has a role and a content that is text, an ordered list of parts (text, an image
// by address, an image or audio clip inline) or nothing. Assistant messages may carry the tool
// calls they request; tool messages name the call they answer. Nothing is validated: a message may
// hold text and tool calls at once.
//
//   ChatMessage question{.role = MessageRole::USER, .content = "What is on this picture?"};
//   ChatMessage mixed{.role = MessageRole::USER,
//                     .content = std::vector<ContentPart>{
//                         {.type = "text", .text = "Describe:"},
//                         {.type = "image_url", .image_url = ImageUrl{.url = "https://..."}}}};
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/core/types.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/internal/text_or_list.hpp"

namespace korvel::runtime::model::contracts {

// The tool-call record of the core kernel, the very same type.
using core::ToolCall;

enum class MessageRole { SYSTEM, USER, ASSISTANT, TOOL };
BOOST_DESCRIBE_ENUM(MessageRole, SYSTEM, USER, ASSISTANT, TOOL)

// An image given by address.
struct ImageUrl {
  std::string url{};
  std::optional<std::string> detail{};

  bool operator==(const ImageUrl&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImageUrl, (), (url, detail))

// An image given inline (`data` in the encoding the provider expects, usually base64).
struct ImageFile {
  std::string data{};
  std::string media_type{};
  std::optional<std::string> detail{};

  bool operator==(const ImageFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImageFile, (), (data, media_type, detail))

// An audio clip given inline.
struct AudioInput {
  std::string data{};
  std::string media_type{};

  bool operator==(const AudioInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(AudioInput, (), (data, media_type))

// One part of a multi-part content: `type` names the kind, the other fields carry its payload.
struct ContentPart {
  std::string type{};
  std::optional<std::string> text{};
  std::optional<ImageUrl> image_url{};
  std::optional<ImageFile> image_file{};
  std::optional<AudioInput> audio{};

  bool operator==(const ContentPart&) const = default;
};
BOOST_DESCRIBE_STRUCT(ContentPart, (), (type, text, image_url, image_file, audio))

// One fragment of a tool call as it arrives in a streamed answer; any field may be absent.
struct ToolCallDelta {
  std::optional<std::string> id{};
  std::optional<std::string> name{};
  std::optional<std::string> arguments{};
  std::optional<std::int64_t> index{};

  bool operator==(const ToolCallDelta&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToolCallDelta, (), (id, name, arguments, index))

// A tool offered to a model: `parameters` describes its arguments (usually a JSON schema map) and
// `required` names those that must be supplied.
struct ToolDefinition {
  std::string name{};
  std::string description{};
  host::Value parameters = host::Value::object();
  std::vector<std::string> required{};
  std::optional<bool> strict{};
};
BOOST_DESCRIBE_STRUCT(ToolDefinition, (), (name, description, parameters, required, strict))
KORVEL_RECORD_EQUALITY(ToolDefinition)

// The content of a message: nothing (null), text, or an ordered list of parts.
using MessageContent = internal::TextOrList<ContentPart>;

// One message of a conversation with a model. `tool_calls` is the list an assistant message
// requests (empty, never null, by default); `tool_call_id` ties a tool message to its call;
// `tool_def` carries tool definitions attached to the message (null by default). `role` has no
// meaningful default: always set it.
struct ChatMessage {
  MessageRole role{};
  MessageContent content{};
  std::optional<std::string> name{};
  std::vector<ToolCall> tool_calls{};
  std::optional<std::string> tool_call_id{};
  std::optional<std::vector<ToolDefinition>> tool_def{};

  bool operator==(const ChatMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChatMessage, (), (role, content, name, tool_calls, tool_call_id, tool_def))

}  // namespace korvel::runtime::model::contracts
