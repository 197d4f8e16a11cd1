#include "korvel/infrastructure/web/robots.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <vector>

#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::web {

namespace {

constexpr double kRobotsTimeoutMs = 5'000;

bool starts_with_key(std::string_view line, std::string_view key) {
  return line.size() >= key.size() &&
         korvel::host::unicode::ascii_lower(line.substr(0, key.size())) == key;
}

std::string value_after_colon(std::string_view line) {
  return korvel::host::unicode::strip(line.substr(line.find(':') + 1));
}

std::vector<std::string> disallow_rules(std::string_view body, const std::string& user_agent) {
  std::vector<std::string> rules;
  std::string agent = "*";
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string line = korvel::host::unicode::strip(body.substr(0, end));
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (starts_with_key(line, "user-agent:")) {
      agent = value_after_colon(line);
    } else if (starts_with_key(line, "disallow:") && (agent == "*" || agent == user_agent)) {
      if (std::string rule = value_after_colon(line); !rule.empty()) rules.push_back(rule);
    }
  }
  return rules;
}

async::Task<std::string> fetch_robots(std::string robots_url, RobotsOptions options) {
  http::HttpClient client;
  http::HttpStream stream = co_await client.stream({
      .url = robots_url,
      .timeout_ms = kRobotsTimeoutMs,
      .connect_timeout_ms = kRobotsTimeoutMs,
      .read_timeout_ms = kRobotsTimeoutMs,
      .address_policy = options.guard ? options.guard : UrlGuard::strict(),
  });
  if (stream.status != 200) {
    throw http::HttpStatusError(stream.status, robots_url, "", stream.body.retry_safe());
  }
  std::string body;
  while (auto chunk = co_await stream.body.next()) {
    body += *chunk;
    if (body.size() >= options.max_bytes) {
      body.resize(options.max_bytes);
      break;
    }
  }
  co_return korvel::host::unicode::repair_utf8(body);
}

}  // namespace

async::Task<bool> is_allowed(std::string url, std::string user_agent, RobotsOptions options) {
  const http::UrlParts parts = http::parse_url(url);
  std::string host = parts.hostname().value_or("");
  // An IPv6 literal is written in brackets, or the robots address would be no address at all.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  // The rules of a service on another port are not this service's rules.
  const std::optional<int> port = parts.port();
  if (port) host += fmt::format(":{}", *port);
  const std::string robots_url = fmt::format("{}://{}/robots.txt", parts.scheme, host);
  std::string body;
  try {
    body = co_await fetch_robots(robots_url, std::move(options));
  } catch (const std::exception&) {
    co_return true;
  }
  for (const std::string& rule : disallow_rules(body, user_agent)) {
    if (parts.path.starts_with(rule)) co_return false;
  }
  co_return true;
}

}  // namespace korvel::infrastructure::web
