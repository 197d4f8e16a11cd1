#include "korvel/providers/internal/vendor_errors.hpp"

#include <fmt/format.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace korvel::providers::internal {

const Value* error_entry(const Value& reply) {
  const Value* error = reply.is_object() ? find_key(reply, "error") : nullptr;
  return error && !error->is_null() ? error : nullptr;
}

const Value* reported_error(const Value& reply, std::string_view answer_key) {
  const Value* error = error_entry(reply);
  if (!error || truthy(*error)) return error;
  const Value* answer = find_key(reply, answer_key);
  return answer && truthy(*answer) ? nullptr : error;
}

void raise_vendor_error(std::string_view vendor, ErrorSite site, const Value& error) {
  const Value* message = error.is_object() ? find_key(error, "message") : nullptr;
  std::string text = message ? host::str_form(*message) : json_dumps(error);
  const bool stream = site == ErrorSite::stream;
  throw errors::ProviderError(
      fmt::format("{} {} failed: {}", vendor, stream ? "stream" : "request", text),
      stream ? "PROVIDER_STREAM_ERROR" : "PROVIDER_REPLY_ERROR",
      {{"provider", vendor}, {"error", error}});
}

}  // namespace korvel::providers::internal
