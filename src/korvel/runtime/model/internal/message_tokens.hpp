// The quick token estimate of a conversation, shared by the usage tracker and the model selector.
#pragma once

#include <cstdint>
#include <vector>

#include "korvel/runtime/model/contracts/messages.hpp"

namespace korvel::runtime::model::internal {

// The sum over `messages` of (code points of the content as text) / 4, rounded down per
// message, with no minimum: a null content counts as "", a content of parts in its printed form.
// Raises ValueError for content that is not well-formed UTF-8.
std::int64_t estimate_message_tokens(const std::vector<contracts::ChatMessage>& messages);

}  // namespace korvel::runtime::model::internal
