// Vetting of the requests a browser's page makes: a browser fetches sub-resources, follows
// redirects and runs scripts that call out, all beyond the scraper's own address check, so each
// request is held until it passes the same guard.
//
//   if (auto refusal = co_await refusal_of(*guard, request_url, {})) fail_request(*refusal);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

struct VettingOptions {
  // Through a proxy the browser never resolves a page's host itself: its address is the proxy's
  // concern, and only the text of the address is checked.
  bool through_proxy = false;
};

// The numeric addresses `host` stands for: itself when it is one, else what it resolves to (off
// the loop thread). Raises ValueError "Unresolvable host: ..." when it does not resolve.
async::Task<std::vector<std::string>> resolved_addresses(std::string host);

// The addresses the host name `host` resolves to, all of them allowed by the guard as targets on
// `port`. Raises ValueError naming the refusal when the name does not resolve or the guard
// refuses one of its addresses.
async::Task<std::vector<std::string>> vetted_addresses(const UrlGuard& guard, std::string host,
                                                       std::uint16_t port);

// Why `url` must not be requested, or none when it may be: a scheme other than http or https,
// the guard's refusal of the address text, a host name that does not resolve, or one of the
// addresses it resolves to that the guard refuses as a connection target.
async::Task<std::optional<std::string>> refusal_of(const UrlGuard& guard, std::string url,
                                                   VettingOptions options);

}  // namespace korvel::infrastructure::web::internal
