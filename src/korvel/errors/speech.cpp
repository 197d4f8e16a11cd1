#include "korvel/errors/speech.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace korvel::errors {

namespace {

// Speech kinds are short ASCII words ("stt", "tts"); other letters are left as they are.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return upper;
}

}  // namespace

SpeechProviderNotFoundError::SpeechProviderNotFoundError(std::string_view provider,
                                                         std::string_view kind)
    : ProviderError(fmt::format("Speech {} provider '{}' not found", ascii_upper(kind), provider),
                    "SPEECH_PROVIDER_NOT_FOUND", {{"provider", provider}, {"kind", kind}}) {}

}  // namespace korvel::errors
