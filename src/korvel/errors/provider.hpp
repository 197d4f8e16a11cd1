// Coded errors of language-model providers.
//
// `ProviderError` is the family base and takes the root error's constructor; the three concrete
// errors fix their code and keep their arguments in `details`. The codes "PROVIDER_TIMEOUT" and
// "PROVIDER_RATE_LIMIT" are matched literally by retry policies.
//
//   throw korvel::errors::ProviderTimeoutError("alpha", 30.0);
//   // "Provider 'alpha' timeout after 30.0s", code "PROVIDER_TIMEOUT"
#pragma once

#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::errors {

// Base of provider failures (the speech family included); takes the root error's message, code
// and details.
KORVEL_DECLARE_ERROR(ProviderError, KorvelError);

// No provider is registered under `provider`. Code "PROVIDER_NOT_FOUND", details {"provider"}.
class ProviderNotFoundError : public ProviderError {
 public:
  explicit ProviderNotFoundError(std::string_view provider);
  std::string_view class_name() const noexcept override { return "ProviderNotFoundError"; }
};

// A call to `provider` ran out of its `timeout` (seconds). Code "PROVIDER_TIMEOUT",
// details {"provider", "timeout"}.
class ProviderTimeoutError : public ProviderError {
 public:
  ProviderTimeoutError(std::string_view provider, double timeout);
  std::string_view class_name() const noexcept override { return "ProviderTimeoutError"; }
};

// `provider` refused a call for its rate limit; `retry_after` is the wait before a new attempt
// and appears only in `details`. Code "PROVIDER_RATE_LIMIT", details {"provider", "retry_after"}.
class ProviderRateLimitError : public ProviderError {
 public:
  ProviderRateLimitError(std::string_view provider, double retry_after);
  std::string_view class_name() const noexcept override { return "ProviderRateLimitError"; }
};

}  // namespace korvel::errors
