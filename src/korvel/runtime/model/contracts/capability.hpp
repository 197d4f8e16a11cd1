// What a model can be called for.
//
// `ModelCapability` is the closed vocabulary of kinds of work: catalogue entries list them,
// requests and answers name one. Its text value is the member name in lower case ("chat").
// Fields that take "a member or text" hold a `CapabilityName`, which keeps free text that names
// no member as it was given.
//
//   request.capability = ModelCapability::CHAT;
//   request.capability = "custom_vision";                    // kept as text
//   host::parse<ModelCapability>("chat");                    // ModelCapability::CHAT
//   CapabilityName("chat") == ModelCapability::CHAT;         // true
#pragma once

#include <boost/describe/enum.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/host/value_codec.hpp"

namespace korvel::runtime::model::contracts {

enum class ModelCapability {
  CHAT,
  COMPLETION,
  EMBEDDING,
  VISION,
  IMAGE_GENERATION,
  AUDIO,
  SPEECH_TO_TEXT,
  TEXT_TO_SPEECH,
  OCR,
  MODERATION,
  RERANKER,
  TOOL_USE,
  TOKENIZER,
};
BOOST_DESCRIBE_ENUM(ModelCapability, CHAT, COMPLETION, EMBEDDING, VISION, IMAGE_GENERATION, AUDIO,
                    SPEECH_TO_TEXT, TEXT_TO_SPEECH, OCR, MODERATION, RERANKER, TOOL_USE, TOKENIZER)

// A capability named by a `ModelCapability` member or by text. Text equal to a member's value
// names that member; any other text (including the empty text, which names none) is kept as it
// is. Two names are equal when their texts are equal, so `CHAT` equals "chat" and nothing equals
// "CHAT".
class CapabilityName {
 public:
  CapabilityName() = default;
  CapabilityName(ModelCapability member);  // NOLINT(google-explicit-constructor)
  CapabilityName(std::string text);        // NOLINT(google-explicit-constructor)
  CapabilityName(const char* text) : CapabilityName(std::string(text)) {}  // NOLINT

  // The member this name stands for, or nullopt for text that is no member's value.
  std::optional<ModelCapability> member() const noexcept { return member_; }
  // The value text ("chat" for `CHAT`).
  const std::string& text() const noexcept { return text_; }
  // True for the empty text, which names no capability.
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const CapabilityName& a, const CapabilityName& b) {
    return a.text_ == b.text_;
  }

 private:
  std::string text_;
  std::optional<ModelCapability> member_;
};

}  // namespace korvel::runtime::model::contracts

namespace korvel::host {

// Value form: the text. Display form: the member's (`<ModelCapability.CHAT: 'chat'>`) or the
// quoted text.
template <>
struct ValueCodec<runtime::model::contracts::CapabilityName> {
  using Name = runtime::model::contracts::CapabilityName;
  static Value to_value(const Name& name) { return name.text(); }
  static Name from_value(const Value& value) { return Name(as_string(value)); }
  static std::string repr(const Name& name) {
    return name.member() ? enum_repr(*name.member()) : repr_string(name.text());
  }
};

}  // namespace korvel::host
