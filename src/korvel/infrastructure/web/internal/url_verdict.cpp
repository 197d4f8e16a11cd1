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

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool has(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// The host as refusals name it: the parser's host name (lower case but for an IPv6 zone)
// without its trailing dots. Only refusals pay for the copy.
UrlVerdict refuse_host(std::string_view url) {
  return refuse(UrlRefusal::blocked_host,
                without_trailing_dots(http::parse_url(url).hostname().value_or("")));
}

}  // namespace

std::optional<IpAddress> refused_address(IpAddress ip, bool allow_loopback) {
  if (auto embedded = embedded_ipv4(ip)) ip = *embedded;
  if (!is_internal(ip) || (allow_loopback && is_loopback(ip))) return std::nullopt;
  return ip;
}

UrlVerdict classify(std::string_view url, bool allow_loopback) {
  // The address is read from views into `url`: most are allowed, and copy nothing.
  const http::UrlHead head = http::view_url_head(url);
  if (head.has_netloc && has(head.netloc, '[') != has(head.netloc, ']')) {
    return refuse(UrlRefusal::malformed);
  }
  for (std::string_view scheme : BLOCKED_SCHEMES) {
    if (equals_ignoring_case(head.scheme, scheme))
      return refuse(UrlRefusal::blocked_scheme, scheme);
  }
  const std::string_view written_host = http::host_of_netloc(head.netloc);
  if (written_host.empty()) return refuse(UrlRefusal::no_hostname);
  // A browser reads a backslash in the network location as the end of the host: the host it
  // connects to can differ from the one parsed here.
  if (has_odd_characters(head.netloc)) return refuse(UrlRefusal::blocked_host, head.netloc);
  std::string_view host = without_trailing_dots(written_host);
  std::optional<std::string> ascii;
  if (!is_ascii(host)) {
    ascii = to_ascii_name(host);
    if (!ascii) return refuse_host(url);
    *ascii = korvel::host::unicode::ascii_lower(*ascii);
    host = without_trailing_dots(*ascii);
  }
  auto refuse_this_host = [&] {
    return ascii ? refuse(UrlRefusal::blocked_host, host) : refuse_host(url);
  };
  const bool blocked_name =
      std::any_of(BLOCKED_HOSTS.begin(), BLOCKED_HOSTS.end(),
                  [host](std::string_view name) { return equals_ignoring_case(host, name); });
  constexpr std::string_view kLocalSuffix = ".localhost";
  if (blocked_name ||
      (host.size() >= kLocalSuffix.size() &&
       equals_ignoring_case(host.substr(host.size() - kLocalSuffix.size()), kLocalSuffix))) {
    return refuse_this_host();
  }
  if (auto ip = read_ip_literal(host)) return judge_address(*ip, allow_loopback);
  // Percent-encoding in a name: some resolvers decode it, this guard does not.
  if (has(host, '%')) return refuse_this_host();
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

ValueError refusal_error(std::string_view url, const UrlVerdict& verdict) {
  if (verdict.refusal == UrlRefusal::malformed) http::parse_url(url);
  return ValueError(refusal_message(url, verdict));
}

}  // namespace korvel::infrastructure::web::internal
