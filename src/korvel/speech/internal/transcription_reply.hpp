// Reading a transcription service's JSON reply into a TranscriptionResult.
#pragma once

#include <string_view>

#include "korvel/speech/contracts.hpp"

namespace korvel::speech::internal {

// Raises JSONDecodeError (a ValueError, retryable only when the request, `retry_safe`, is safe to
// send twice) when the body is not JSON, ValueError when it is not a JSON object, TypeError when
// "text" or "language" is neither text nor null, or "duration" neither a number nor null.
TranscriptionResult transcription_result(std::string_view body, bool retry_safe);

}  // namespace korvel::speech::internal
