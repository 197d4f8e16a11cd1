#include "korvel/errors/provider.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"
#include "korvel/errors/speech.hpp"

namespace korvel::errors {
namespace {

using testing::expect_coded;

static_assert(std::is_base_of_v<KorvelError, ProviderError>);
static_assert(std::is_base_of_v<ProviderError, ProviderRateLimitError>);
static_assert(std::is_base_of_v<ProviderError, SpeechProviderNotFoundError>);

TEST(ProviderAndSpeechErrors, CodesMessagesAndDetails) {
  expect_coded({
      {std::make_shared<ProviderNotFoundError>("alpha"),
       "ProviderNotFoundError",
       "PROVIDER_NOT_FOUND",
       "Provider 'alpha' not found",
       {{"provider", "alpha"}}},
      {std::make_shared<ProviderNotFoundError>(""),
       "ProviderNotFoundError",
       "PROVIDER_NOT_FOUND",
       "Provider '' not found",
       {{"provider", ""}}},
      {std::make_shared<ProviderTimeoutError>("alpha", 30.0),
       "ProviderTimeoutError",
       "PROVIDER_TIMEOUT",
       "Provider 'alpha' timeout after 30.0s",
       {{"provider", "alpha"}, {"timeout", 30.0}}},
      {std::make_shared<ProviderTimeoutError>("alpha", 2.5),
       "ProviderTimeoutError",
       "PROVIDER_TIMEOUT",
       "Provider 'alpha' timeout after 2.5s",
       {{"provider", "alpha"}, {"timeout", 2.5}}},
      {std::make_shared<ProviderTimeoutError>("alpha", 1e16),
       "ProviderTimeoutError",
       "PROVIDER_TIMEOUT",
       "Provider 'alpha' timeout after 1e+16s",
       {{"provider", "alpha"}, {"timeout", 1e16}}},
      {std::make_shared<ProviderRateLimitError>("alpha", 12.5),
       "ProviderRateLimitError",
       "PROVIDER_RATE_LIMIT",
       "Provider 'alpha' rate limit exceeded",
       {{"provider", "alpha"}, {"retry_after", 12.5}}},
      {std::make_shared<SpeechProviderNotFoundError>("beta", "tts"),
       "SpeechProviderNotFoundError",
       "SPEECH_PROVIDER_NOT_FOUND",
       "Speech TTS provider 'beta' not found",
       {{"provider", "beta"}, {"kind", "tts"}}},
      {std::make_shared<SpeechProviderNotFoundError>("beta", "Stt"),
       "SpeechProviderNotFoundError",
       "SPEECH_PROVIDER_NOT_FOUND",
       "Speech STT provider 'beta' not found",
       {{"provider", "beta"}, {"kind", "Stt"}}},
      // Ill-formed bytes never make a constructor throw; they are replaced.
      {std::make_shared<SpeechProviderNotFoundError>("p\xff", "\xff"),
       "SpeechProviderNotFoundError",
       "SPEECH_PROVIDER_NOT_FOUND",
       "Speech \uFFFD provider 'p\uFFFD' not found",
       {{"provider", "p\uFFFD"}, {"kind", "\uFFFD"}}},
      {std::make_shared<ProviderError>("m"), "ProviderError", "UNKNOWN_ERROR", "m"},
  });
}

}  // namespace
}  // namespace korvel::errors
