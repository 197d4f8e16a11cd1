// Reading an adapter's constructor option map.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/speech/openai.hpp"

namespace korvel::speech::internal {

// Refuses (TypeError, naming `callee`) a non-map, a key outside the shared settings and `own`,
// and a missing `api_key`; reads the shared settings.
OpenAISpeechSettings read_speech_settings(const Value& options, std::string_view callee,
                                          std::initializer_list<std::string_view> own);

// The text under `key`, or `fallback` when absent; TypeError when it is not text.
std::string text_option(const Value& options, std::string_view key, std::string fallback,
                        std::string_view callee);

}  // namespace korvel::speech::internal
