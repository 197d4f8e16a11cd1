#include "korvel/infrastructure/web/internal/url_verdict.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

std::string_view without_trailing_dots(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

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

UrlVerdict refuse(UrlRefusal refusal, std::string_view subject = {}) {
  return {.refusal = refusal, .subject = std::string(subject)};
}

UrlVerdict judge_address(const IpAddress& ip, bool allow_loopback) {
  const std::optional<IpAddress> refused = refused_address(ip, allow_loopback);
  if (!refused) return {};
  return refuse(UrlRefusal::blocked_address, canonical_text(*refused));
}

// The URL's parts; none when the parser refuses its network location.
std::optional<http::UrlParts> parts_of(std::string_view url) {
  // Only a bracket makes the parser raise: the common address needs no handler.
  if (url.find_first_of("[]") == std::string_view::npos) return http::parse_url(url);
  try {
    return http::parse_url(url);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<IpAddress> refused_address(IpAddress ip, bool allow_loopback) {
  if (auto embedded = embedded_ipv4(ip)) ip = *embedded;
  if (!is_internal(ip) || (allow_loopback && is_loopback(ip))) return std::nullopt;
  return ip;
}

UrlVerdict classify(std::string_view url, bool allow_loopback) {
  const std::optional<http::UrlParts> parts = parts_of(url);
  if (!parts) return refuse(UrlRefusal::malformed);
  if (std::find(BLOCKED_SCHEMES.begin(), BLOCKED_SCHEMES.end(), parts->scheme) !=
      BLOCKED_SCHEMES.end()) {
    return refuse(UrlRefusal::blocked_scheme, parts->scheme);
  }
  const std::optional<std::string> hostname = parts->hostname();
  if (!hostname || hostname->empty()) return refuse(UrlRefusal::no_hostname);
  // A browser reads a backslash in the network location as the end of the host: the host it
  // connects to can differ from the one parsed here.
  if (has_odd_characters(parts->netloc)) return refuse(UrlRefusal::blocked_host, parts->netloc);
  std::string_view host = without_trailing_dots(*hostname);
  std::optional<std::string> ascii;
  if (!is_ascii(host)) {
    ascii = to_ascii_name(host);
    if (!ascii) return refuse(UrlRefusal::blocked_host, host);
    *ascii = korvel::host::unicode::ascii_lower(*ascii);
    host = without_trailing_dots(*ascii);
  }
  // Only an IPv6 zone keeps capitals; the names are compared in lower case all the same.
  std::string lowered_storage;
  std::string_view lowered = host;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    lowered_storage = korvel::host::unicode::ascii_lower(host);
    lowered = lowered_storage;
  }
  if (std::find(BLOCKED_HOSTS.begin(), BLOCKED_HOSTS.end(), lowered) != BLOCKED_HOSTS.end() ||
      lowered.ends_with(".localhost")) {
    return refuse(UrlRefusal::blocked_host, host);
  }
  if (auto ip = read_ip_literal(host)) return judge_address(*ip, allow_loopback);
  // Percent-encoding in a name: some resolvers decode it, this guard does not.
  if (host.find('%') != std::string_view::npos) return refuse(UrlRefusal::blocked_host, host);
  if (auto ip = read_legacy_ipv4(host)) return judge_address(*ip, allow_loopback);
  return {};
}

std::string refusal_message(std::string_view url, const UrlVerdict& verdict) {
  switch (verdict.refusal) {
    case UrlRefusal::none:
      return {};
    case UrlRefusal::blocked_scheme:
      return fmt::format("Blocked scheme: {}", verdict.subject);
    case UrlRefusal::no_hostname:
      return "No hostname in URL";
    case UrlRefusal::blocked_host:
      return fmt::format("Blocked host: {}", verdict.subject);
    case UrlRefusal::blocked_address:
      return fmt::format("Blocked private/reserved IP: {}", verdict.subject);
    case UrlRefusal::malformed:
      try {
        http::parse_url(url);
      } catch (const ValueError& error) {
        return error.what();
      }
  }
  return {};
}

namespace {

// Built in a frame of its own: the message it is built from would otherwise be destroyed in the
// raising frame while the error leaves it, which makes the unwinder stop there.
[[gnu::noinline]] ValueError refusal_error(std::string_view url, const UrlVerdict& verdict) {
  return ValueError(refusal_message(url, verdict));
}

}  // namespace

void raise_refusal(std::string_view url, const UrlVerdict& verdict) {
  if (verdict.refusal == UrlRefusal::malformed) http::parse_url(url);
  throw refusal_error(url, verdict);
}

}  // namespace korvel::infrastructure::web::internal
