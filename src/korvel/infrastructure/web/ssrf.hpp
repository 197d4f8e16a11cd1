// The address guard: whether an outbound web address may be used, decided before any
// connection, and again for every address actually connected to.
//
// `validate_url` checks the text of an address: a blocked scheme, no host, a blocked host name,
// or a host that is a literal non-public IP address (standard or legacy numeric notation, IPv6
// forms that carry an IPv4 address, Unicode spellings) is refused with a ValueError. It never
// resolves a name. A name can still resolve to an internal address, so every request of the web
// back-ends also carries a `UrlGuard` as the HTTP client's address policy: the address vetted is
// the address connected, on every connection and every redirect hop.
//
//   const std::string& checked = validate_url(url);  // `url` itself when it may be used
//   validate_url(legacy);  // "http://0x7f.1/": "Blocked private/reserved IP: 127.0.0.1"
//   auto guard = std::make_shared<UrlGuard>();  // strict; tests may allow loopback:
//   auto local = std::make_shared<UrlGuard>(UrlGuard::Options{.allow_loopback = true});
//   co_await client.request({.url = guard->validate(url), .address_policy = guard});
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/infrastructure/http/address_policy.hpp"

namespace korvel::infrastructure::web {

// Schemes refused outright. Others pass this step (the HTTP client speaks only http and https).
inline constexpr std::array<std::string_view, 4> BLOCKED_SCHEMES = {"ftp", "file", "data",
                                                                    "javascript"};
// Host names refused as whole lower-case texts (sub-domains of "localhost" are refused too).
inline constexpr std::array<std::string_view, 3> BLOCKED_HOSTS = {"localhost", "169.254.169.254",
                                                                  "metadata.google.internal"};

class UrlGuard : public http::AddressPolicy {
 public:
  struct Options {
    // Let loopback addresses (127.0.0.0/8, ::1) through: for talking to local test servers.
    bool allow_loopback = false;
  };

  UrlGuard() = default;
  explicit UrlGuard(Options options) : options_(options) {}

  // Returns `url` itself when it may be used; raises ValueError with "Blocked scheme: ",
  // "Blocked host: ", "Blocked private/reserved IP: " or "No hostname in URL", or the URL
  // parser's ValueError for a malformed bracketed host.
  const std::string& validate(const std::string& url) const;
  // The text handed back is the caller's own: a temporary would be gone before it is used.
  const std::string& validate(std::string&& url) const = delete;

  // The shared strict guard.
  static const std::shared_ptr<const UrlGuard>& strict();

  const Options& options() const noexcept { return options_; }

 protected:
  bool check(const http::ConnectAddress& to) const override;

 private:
  Options options_{};
};

// `UrlGuard::strict()->validate(url)`.
const std::string& validate_url(const std::string& url);
const std::string& validate_url(std::string&& url) = delete;

}  // namespace korvel::infrastructure::web
