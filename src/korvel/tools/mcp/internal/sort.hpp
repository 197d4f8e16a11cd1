// What a message received during a round trip is to that round trip.
#pragma once

#include <cstdint>

#include "korvel/host/value.hpp"

namespace korvel::tools::mcp::internal {

enum class MessageKind {
  notification,    // "method", no id: ignored
  server_request,  // "method" and an id: answered while the budget lasts
  stray,           // an answer to another request (or to none): dropped
  error_response,  // the answer, with "error"
  response,        // the answer
};

// Sorts `message` against the request `request_id`: a number equal to it in value matches (2.0
// answers request 2; a text "2" or `true` never does). MCPError for a message that is not a map.
MessageKind sort_message(const Value& message, std::int64_t request_id);

}  // namespace korvel::tools::mcp::internal
