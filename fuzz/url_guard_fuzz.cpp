// Addresses from outside. The input is "<url> NUL <ip>": the URL is either accepted, and handed
// back unchanged, or refused with a ValueError; reading its parts raises nothing else; the IP
// text is judged by the guard as an address policy without raising at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace kw = korvel::infrastructure::web;
namespace kh = korvel::infrastructure::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [url_text, ip] = korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data, size));
  const std::string url(url_text);
  try {
    const kh::UrlParts parts = kh::parse_url(url);
    (void)parts.hostname();
    (void)kh::unparse_url(parts);
    (void)parts.port();
  } catch (const korvel::ValueError&) {
  }
  static const kw::UrlGuard local({.allow_loopback = true});
  for (const kw::UrlGuard* guard : {kw::UrlGuard::strict().get(), &local}) {
    try {
      if (&guard->validate(url) != &url) std::abort();
    } catch (const korvel::ValueError&) {
    }
    (void)guard->allows({.ip = std::string(ip), .port = 80});
  }
  return 0;
}
