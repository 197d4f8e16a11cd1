// The failure a vendor reports in place of an answer: an error object in a reply that came with
// a success status, or an error event in the middle of a streamed answer. Either way the call
// fails; it never reads as an empty answer.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::providers::internal {

// Where the vendor reported its error.
enum class ErrorSite { reply, stream };

// The "error" entry of a reply or event when it holds one (a null entry is none); null
// otherwise. The chat-completions and generate-content formats report errors this way.
const Value* error_entry(const Value& reply);

// The "error" entry of a one-shot reply when it reports a failure: an empty entry ({}, "", [],
// false or 0) beside the answer under `answer_key` is none, since servers send one with sound
// answers; beside no answer it is all the reply holds, and the call fails with it.
const Value* reported_error(const Value& reply, std::string_view answer_key);

// Raises errors::ProviderError "<vendor> request failed: <message>" (code "PROVIDER_REPLY_ERROR")
// for a reply, "<vendor> stream failed: <message>" (code "PROVIDER_STREAM_ERROR") for a stream,
// with details {"provider": vendor, "error": error}, so the vendor's own code stays at hand. The
// message is the error's "message" entry when it has one, else its JSON text.
[[noreturn]] void raise_vendor_error(std::string_view vendor, ErrorSite site, const Value& error);

}  // namespace korvel::providers::internal
