#include "korvel/errors/provider.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"

namespace korvel::errors {

ProviderNotFoundError::ProviderNotFoundError(std::string_view provider)
    : ProviderError(fmt::format("Provider {} not found", single_quoted(provider)),
                    "PROVIDER_NOT_FOUND", {{"provider", cleaned(provider)}}) {}

ProviderTimeoutError::ProviderTimeoutError(std::string_view provider, double timeout)
    : ProviderError(fmt::format("Provider {} timeout after {}s", single_quoted(provider),
                                host::str_form(timeout)),
                    "PROVIDER_TIMEOUT", {{"provider", cleaned(provider)}, {"timeout", timeout}}) {}

ProviderRateLimitError::ProviderRateLimitError(std::string_view provider, double retry_after)
    : ProviderError(fmt::format("Provider {} rate limit exceeded", single_quoted(provider)),
                    "PROVIDER_RATE_LIMIT",
                    {{"provider", cleaned(provider)}, {"retry_after", retry_after}}) {}

}  // namespace korvel::errors
