// The failure of a stream whose vendor reports an error in the middle of the answer.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::providers::internal {

// Raises errors::ProviderError "<vendor> stream failed: <message>" with code
// "PROVIDER_STREAM_ERROR" and details {"provider": vendor, "error": error}; the message is the
// error's "message" entry when it has one, else its JSON text.
[[noreturn]] void raise_stream_error(std::string_view vendor, const Value& error);

}  // namespace korvel::providers::internal
