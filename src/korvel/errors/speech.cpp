#include "korvel/errors/speech.hpp"

#include <fmt/format.h>

#include "korvel/host/unicode.hpp"

namespace korvel::errors {

SpeechProviderNotFoundError::SpeechProviderNotFoundError(std::string_view provider,
                                                         std::string_view kind)
    : ProviderError(fmt::format("Speech {} provider {} not found",
                                host::unicode::upper(cleaned(kind)), single_quoted(provider)),
                    "SPEECH_PROVIDER_NOT_FOUND",
                    {{"provider", cleaned(provider)}, {"kind", cleaned(kind)}}) {}

}  // namespace korvel::errors
