#include "korvel/providers/internal/stream_errors.hpp"

#include <fmt/format.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace korvel::providers::internal {

void raise_stream_error(std::string_view vendor, const Value& error) {
  const Value* message = error.is_object() ? find_key(error, "message") : nullptr;
  std::string text = message ? host::str_form(*message) : json_dumps(error);
  throw errors::ProviderError(fmt::format("{} stream failed: {}", vendor, text),
                              "PROVIDER_STREAM_ERROR", {{"provider", vendor}, {"error", error}});
}

}  // namespace korvel::providers::internal
