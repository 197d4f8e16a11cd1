// Why a model's answer ended.
//
// The text value of each member is its name in lower case; the model runtime sets it on every
// answer it adapts, and stream chunks carry it on the chunk that ends the stream.
//
//   host::to_string(FinishReason::TOOL_CALLS);   // "tool_calls"
//   host::parse<FinishReason>("cancelled");      // FinishReason::CANCELLED
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::runtime::model::contracts {

enum class FinishReason {
  STOP,
  LENGTH,
  TOOL_CALLS,
  CONTENT_FILTER,
  SAFETY,
  ERROR,
  CANCELLED,
  UNKNOWN,
};
BOOST_DESCRIBE_ENUM(FinishReason, STOP, LENGTH, TOOL_CALLS, CONTENT_FILTER, SAFETY, ERROR,
                    CANCELLED, UNKNOWN)

}  // namespace korvel::runtime::model::contracts
