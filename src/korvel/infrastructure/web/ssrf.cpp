#include "korvel/infrastructure/web/ssrf.hpp"

#include "korvel/infrastructure/web/internal/ip_address.hpp"
#include "korvel/infrastructure/web/internal/url_verdict.hpp"

namespace korvel::infrastructure::web {

const std::string& UrlGuard::validate(const std::string& url) const {
  // Refused addresses are common (every link a page offers is checked) and unwinding costs
  // several times the check, the more so through frames that still hold strings. So the verdict
  // is kept per thread rather than in this frame, which then has nothing to destroy on the way
  // out and the unwinder passes it without stopping.
  thread_local internal::UrlVerdict verdict;
  verdict = internal::classify(url, options_.allow_loopback);
  if (verdict.allowed()) return url;
  throw internal::refusal_error(url, verdict);
}

bool UrlGuard::check(const http::ConnectAddress& to) const {
  const std::optional<internal::IpAddress> ip = internal::read_ip_literal(to.ip);
  return ip && !internal::refused_address(*ip, options_.allow_loopback);
}

const std::shared_ptr<const UrlGuard>& UrlGuard::strict() {
  static const std::shared_ptr<const UrlGuard> guard = std::make_shared<const UrlGuard>();
  return guard;
}

const std::string& validate_url(const std::string& url) {
  return UrlGuard::strict()->validate(url);
}

}  // namespace korvel::infrastructure::web
