#include "korvel/infrastructure/web/ssrf.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/ip_address.hpp"

namespace korvel::infrastructure::web {

namespace {

using internal::IpAddress;

std::string strip_trailing_dots(std::string host) {
  while (host.ends_with('.')) host.pop_back();
  return host;
}

std::string blocked_host(std::string_view host) { return fmt::format("Blocked host: {}", host); }

// Characters no host name or address holds, which resolvers and browsers read otherwise than
// this guard: controls, spaces and backslashes.
bool has_odd_characters(std::string_view host) {
  return std::any_of(host.begin(), host.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '\\';
  });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII form a resolver or browser would look up for a Unicode host (full-width digits and
// dots, compatibility letters and ideographic full stops folded); none when it has none.
std::optional<std::string> to_ascii_name(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (idna == nullptr) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // Errors such as a label starting with a hyphen do not stop a resolver; only an unmappable
  // name does.
  if (U_FAILURE(status) || (info.errors & UIDNA_ERROR_DISALLOWED) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The address judged (the IPv4 address an IPv4-mapped or 6to4 address carries, else `ip`)
// when it is internal; none when it may be used.
std::optional<IpAddress> refused_address(IpAddress ip, bool allow_loopback) {
  if (auto embedded = internal::embedded_ipv4(ip)) ip = *embedded;
  if (!internal::is_internal(ip) || (allow_loopback && internal::is_loopback(ip))) {
    return std::nullopt;
  }
  return ip;
}

std::string blocked_address(const IpAddress& ip, bool allow_loopback) {
  const std::optional<IpAddress> refused = refused_address(ip, allow_loopback);
  return refused
             ? fmt::format("Blocked private/reserved IP: {}", internal::canonical_text(*refused))
             : std::string();
}

// Why `url` may not be used: the message of the ValueError that refuses it; empty when it may.
// Refused addresses are common (every link a page offers is checked) and unwinding costs several
// times the check, the more so through frames that still hold strings or long exception tables.
// So the check gives its verdict as a value in a frame of its own, and the caller raises the one
// ValueError from a frame that holds nothing.
[[gnu::noinline]] std::string refusal_of(const std::string& url, bool allow_loopback) {
  const http::UrlParts parts = http::parse_url(url);
  if (std::find(BLOCKED_SCHEMES.begin(), BLOCKED_SCHEMES.end(), parts.scheme) !=
      BLOCKED_SCHEMES.end()) {
    return fmt::format("Blocked scheme: {}", parts.scheme);
  }
  const std::optional<std::string> hostname = parts.hostname();
  if (!hostname || hostname->empty()) return "No hostname in URL";
  // A browser reads a backslash in the network location as the end of the host: the host it
  // connects to can differ from the one parsed here.
  if (has_odd_characters(parts.netloc)) return blocked_host(parts.netloc);
  std::string host = strip_trailing_dots(*hostname);
  if (!is_ascii(host)) {
    std::optional<std::string> ascii = to_ascii_name(host);
    if (!ascii) return blocked_host(host);
    host = strip_trailing_dots(korvel::host::unicode::ascii_lower(*ascii));
  }
  const std::string lowered = korvel::host::unicode::ascii_lower(host);
  if (std::find(BLOCKED_HOSTS.begin(), BLOCKED_HOSTS.end(), lowered) != BLOCKED_HOSTS.end() ||
      lowered.ends_with(".localhost")) {
    return blocked_host(host);
  }
  if (auto ip = internal::read_ip_literal(host)) return blocked_address(*ip, allow_loopback);
  // Percent-encoding in a name: some resolvers decode it, this guard does not.
  if (host.find('%') != std::string::npos) return blocked_host(host);
  if (auto ip = internal::read_legacy_ipv4(host)) return blocked_address(*ip, allow_loopback);
  return {};
}

// The error that refuses an address, built in a frame of its own: the copy of the message it is
// built from would otherwise be destroyed in the raising frame while the error leaves it.
[[gnu::noinline]] ValueError refusal_error(const std::string& message) {
  return ValueError(message);
}

}  // namespace

const std::string& UrlGuard::validate(const std::string& url) const {
  // The verdict is kept per thread rather than in this frame: a message held here would have to
  // be destroyed on the way out, which makes the unwinder stop in this frame and start over.
  thread_local std::string refusal;
  refusal = refusal_of(url, options_.allow_loopback);
  if (refusal.empty()) return url;
  throw refusal_error(refusal);
}

bool UrlGuard::check(const http::ConnectAddress& to) const {
  const std::optional<IpAddress> ip = internal::read_ip_literal(to.ip);
  return ip && !refused_address(*ip, options_.allow_loopback);
}

const std::shared_ptr<const UrlGuard>& UrlGuard::strict() {
  static const std::shared_ptr<const UrlGuard> guard = std::make_shared<const UrlGuard>();
  return guard;
}

const std::string& validate_url(const std::string& url) {
  return UrlGuard::strict()->validate(url);
}

}  // namespace korvel::infrastructure::web
