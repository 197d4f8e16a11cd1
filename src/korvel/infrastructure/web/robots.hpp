// `is_allowed`: whether a site's robots file lets `user_agent` fetch an address.
//
//   async::Task<Value> page_if_allowed(std::string url) {
//     if (!co_await is_allowed(url, "MyBot")) co_return Value::object();
//     co_return co_await download(url);
//   }
//
// The robots file is the one of the address's own scheme, host and port. Only "User-agent" and
// "Disallow" lines count; the rules of the "*" group and of the group named
// exactly `user_agent` both apply, as plain case-sensitive path prefixes. The file is downloaded
// on every call (5 s limit, no redirects, at most `max_bytes` of it read), through `guard` as the
// address policy. Whenever the file cannot be had or read (a status other than 200, a refused
// or unreachable address, a time-out) the answer is allowed. Only a malformed address and
// cancellation reach the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web {

struct RobotsOptions {
  // Vets every address connected to; the strict guard when none.
  std::shared_ptr<const UrlGuard> guard{};
  // The most bytes of the robots file read; the rest is ignored.
  std::size_t max_bytes = 512 * 1024;
};

async::Task<bool> is_allowed(std::string url, std::string user_agent = "*",
                             RobotsOptions options = {});

}  // namespace korvel::infrastructure::web
