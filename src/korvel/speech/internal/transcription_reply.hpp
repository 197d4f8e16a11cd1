// Reading a transcription service's JSON reply into a TranscriptionResult.
#pragma once

#include <string_view>

#include "korvel/speech/contracts.hpp"

namespace korvel::speech::internal {

// Raises ValueError when the body is not JSON or not a JSON object, TypeError when "text" or
// "language" is neither text nor null, or "duration" neither a number nor null.
TranscriptionResult transcription_result(std::string_view body);

}  // namespace korvel::speech::internal
