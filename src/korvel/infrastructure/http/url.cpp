#include "korvel/infrastructure/http/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/internal/copy_finder.hpp"

namespace korvel::infrastructure::http {

namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme(std::string_view text) noexcept {
  if (text.empty() || !is_alpha(text[0])) return false;
  for (char c : text) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Drops "." and ".." segments the way a reference's path is interpreted against a hierarchy.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// The base path with its last segment replaced by the reference's relative path.
std::string merge_paths(const UrlReference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return fmt::format("/{}", path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

UrlReference split_url(std::string_view reference) {
  UrlReference parts;
  if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(reference.substr(hash + 1));
    reference = reference.substr(0, hash);
  }
  if (const std::size_t question = reference.find('?'); question != std::string_view::npos) {
    parts.query = std::string(reference.substr(question + 1));
    reference = reference.substr(0, question);
  }
  if (const std::size_t colon = reference.find(':'); colon != std::string_view::npos) {
    const std::string_view scheme = reference.substr(0, colon);
    if (scheme.find('/') == std::string_view::npos && is_scheme(scheme)) {
      parts.scheme = std::string(scheme);
      reference = reference.substr(colon + 1);
    }
  }
  if (reference.starts_with("//")) {
    reference.remove_prefix(2);
    const std::size_t slash = reference.find('/');
    parts.authority = std::string(reference.substr(0, slash));
    reference = slash == std::string_view::npos ? std::string_view() : reference.substr(slash);
  }
  parts.path = std::string(reference);
  return parts;
}

std::string join_url(const UrlReference& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

std::string resolve_url(std::string_view base_url, std::string_view reference) {
  const UrlReference base = split_url(base_url);
  if (!base.scheme) {
    throw ValueError(fmt::format("cannot resolve against {}: the base URL has no scheme",
                                 url_for_display(base_url)));
  }
  const UrlReference relative = split_url(reference);
  UrlReference target;
  if (relative.scheme) {
    target = relative;
    target.path = remove_dot_segments(relative.path);
  } else {
    target.scheme = base.scheme;
    if (relative.authority) {
      target.authority = relative.authority;
      target.path = remove_dot_segments(relative.path);
      target.query = relative.query;
    } else {
      target.authority = base.authority;
      if (relative.path.empty()) {
        target.path = base.path;
        target.query = relative.query ? relative.query : base.query;
      } else {
        const std::string path =
            relative.path.starts_with('/') ? relative.path : merge_paths(base, relative.path);
        target.path = remove_dot_segments(path);
        target.query = relative.query;
      }
    }
    target.fragment = relative.fragment;
  }
  return join_url(target);
}

namespace {

// Where the authority-like part of `url` begins: past a "//" that opens the text or follows a
// scheme, valid or not ("1x://"); none without one.
std::size_t authority_start(std::string_view url) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return std::string_view::npos;
  const std::string_view before = url.substr(0, slashes);
  if (!before.empty() &&
      (!before.ends_with(':') || before.find_first_of("/?#@") != std::string_view::npos)) {
    return std::string_view::npos;
  }
  return slashes + 2;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A character of a registered name or an IPv4 address (unreserved, sub-delimiters, the '%' of a
// percent-encoding), or a byte of a name in another script.
bool is_host_char(char c) noexcept {
  return is_alpha(c) || is_digit(c) || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether `text` reads as host[:port]: a name, or an IP literal in brackets, then a port of
// digits if any.
bool is_valid_host_and_port(std::string_view text) noexcept {
  std::size_t host_end = 0;
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return false;
    const std::string_view literal = text.substr(1, host_end - 1);
    if (!std::all_of(literal.begin(), literal.end(),
                     [](char c) { return is_host_char(c) || c == ':'; })) {
      return false;
    }
    ++host_end;
  } else {
    host_end = std::min(text.find(':'), text.size());
    if (!std::all_of(text.begin(), text.begin() + host_end, is_host_char)) return false;
  }
  const std::string_view port = text.substr(host_end);
  return port.empty() || (port[0] == ':' && std::all_of(port.begin() + 1, port.end(), is_digit));
}

// Whether `text` reads as a comma-separated list of host[:port], as a database URL names its
// replicas ("h1:5432,h2:5433").
bool is_valid_host_list(std::string_view text) noexcept {
  for (;;) {
    const std::size_t comma = text.find(',');
    if (!is_valid_host_and_port(text.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// `url` as its display form reads it, as offsets into it. The authority ends at the first '/',
// '?' or '#' and its user information at the last '@' in it, as for the client that connects
// (text without "//" is read as if it began with one: "admin:pw@host:6333"). A password holding
// '/', '?' or '#' ends the authority early, and what is left of it then reads as host, port or
// path; when in doubt, such text is left out:
// - an authority whose host part is no valid host[:port] (nor a list of them) with an '@' after
//   it ("u:S3CR3T?x@h") may begin such a password, and is hidden with all that follows it;
// - an '@' in the path with a ':' before it, from the host on, may end one ("u:12/S3CR3T@h",
//   "h/u:pw@x"), and the path is hidden.
struct UrlReading {
  std::size_t authority = 0;
  std::size_t host = 0;      // past the '@' that ends the user information; `authority` without one
  std::size_t path = 0;      // where the authority ends
  std::size_t path_end = 0;  // where the query or fragment begins; the end without them
  std::size_t password_end = std::string_view::npos;  // that '@' in the path, if any
  bool authority_hidden = false;
};

UrlReading read_url(std::string_view url) {
  UrlReading reading;
  const std::size_t start = authority_start(url);
  reading.authority = start == std::string_view::npos ? 0 : start;
  reading.path = std::min(url.find_first_of("/?#", reading.authority), url.size());
  const std::string_view authority =
      url.substr(reading.authority, reading.path - reading.authority);
  const std::size_t at = authority.rfind('@');
  reading.host = at == std::string_view::npos ? reading.authority : reading.authority + at + 1;
  reading.path_end = std::min(url.find_first_of("?#", reading.path), url.size());
  const std::size_t path_at = url.substr(0, reading.path_end).rfind('@');
  if (path_at != std::string_view::npos && path_at >= reading.path &&
      url.substr(reading.host, path_at - reading.host).find(':') != std::string_view::npos) {
    reading.password_end = path_at;
  }
  // A list of hosts ("h1:5432,h2:5433/db") is read only before a '/', where database clients end
  // it too (they look past a '?' or '#' for the '@' that ends the user information), and only
  // with no password running into the path: "u:1,S3CR3T/x@h" would show most of one.
  const std::string_view hosts = url.substr(reading.host, reading.path - reading.host);
  const bool names_hosts =
      is_valid_host_and_port(hosts) ||
      (reading.path < url.size() && url[reading.path] == '/' &&
       reading.password_end == std::string_view::npos && is_valid_host_list(hosts));
  reading.authority_hidden = !names_hosts && url.find('@', reading.path) != std::string_view::npos;
  return reading;
}

}  // namespace

std::string url_for_display(std::string_view url) {
  const UrlReading reading = read_url(url);
  // The scheme and "//" stay (none without "//": "admin:pw@host:6333" shows "host:6333").
  std::string shown(url.substr(0, reading.authority));
  if (reading.authority_hidden) return shown;
  shown += url.substr(reading.host, reading.path - reading.host);
  if (reading.password_end == std::string_view::npos) {
    shown += url.substr(reading.path, reading.path_end - reading.path);
  }
  return shown;
}

namespace {

// What follows the first ':' of `credentials` (a user name and its password); none without one.
std::string_view password_of(std::string_view credentials) noexcept {
  const std::size_t colon = credentials.find(':');
  return colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1);
}

// What the display form of `url` leaves out as secret: the password of the user information, an
// authority left out whole with the password it may begin, the possible password running into
// the path, and the query.
std::vector<std::string_view> secrets_of(std::string_view url) {
  const UrlReading reading = read_url(url);
  std::vector<std::string_view> secrets;
  if (reading.authority_hidden) {
    secrets.push_back(url.substr(reading.authority, reading.path - reading.authority));
    secrets.push_back(password_of(url.substr(reading.host, reading.path - reading.host)));
  }
  if (reading.host > reading.authority) {
    secrets.push_back(
        password_of(url.substr(reading.authority, reading.host - 1 - reading.authority)));
  }
  if (reading.password_end != std::string_view::npos) {
    secrets.push_back(password_of(url.substr(reading.host, reading.password_end - reading.host)));
  }
  if (reading.path_end < url.size() && url[reading.path_end] == '?') {
    const std::string_view query = url.substr(reading.path_end + 1);
    secrets.push_back(query.substr(0, query.find('#')));
  }
  return secrets;
}

}  // namespace

std::string without_url_secrets(std::string text, std::initializer_list<std::string_view> urls) {
  // Every copy of every secret of every URL is found in the text as given before any is hidden,
  // overlapping copies too: hiding one must not break the copy of another (a password that also
  // occurs in the query or in the proxy's password, a query that begins inside another copy).
  // A secret marks each byte once however its copies overlap, so a long secret repeated in a long
  // text costs the text's length, not the product of the two.
  struct Copies {
    std::size_t length;
    std::string shown;
    internal::CopyFinder finder;
    std::size_t next;  // where the next copy of the URL begins
  };
  std::vector<Copies> copies;
  std::vector<bool> secret(text.size(), false);
  for (const std::string_view url : urls) {
    if (url.empty()) continue;
    for (const std::string_view part : secrets_of(url)) {
      if (part.empty()) continue;
      internal::CopyFinder finder(text, part);
      std::size_t marked = 0;  // the copies found so far are marked up to here
      for (std::size_t at = finder.next(0); at != std::string::npos; at = finder.next(at + 1)) {
        const std::size_t from = std::max(at, marked);
        marked = at + part.size();
        std::fill(secret.begin() + static_cast<std::ptrdiff_t>(from),
                  secret.begin() + static_cast<std::ptrdiff_t>(marked), true);
      }
    }
    internal::CopyFinder finder(text, url);
    const std::size_t first = finder.next(0);
    copies.push_back({url.size(), url_for_display(url), std::move(finder), first});
  }
  // Each copy of a URL itself shows as its display form (the longest, where copies of two
  // begin); around them, each run of secret text shows as "***".
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next_url = std::string::npos;
    const Copies* here = nullptr;
    for (Copies& c : copies) {
      if (c.next < at) c.next = c.finder.next(at);
      next_url = std::min(next_url, c.next);
      if (c.next == at && (here == nullptr || c.length > here->length)) here = &c;
    }
    if (here != nullptr) {
      out += here->shown;
      at += here->length;
    } else if (secret[at]) {
      out += "***";
      while (at < text.size() && at < next_url && secret[at]) ++at;
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string without_url_secrets(std::string text, std::string_view url) {
  return without_url_secrets(std::move(text), std::initializer_list<std::string_view>{url});
}

namespace {

// The network location without its user information (up to the last "@").
std::string_view host_and_port(std::string_view netloc) {
  const std::size_t at = netloc.rfind('@');
  return at == std::string_view::npos ? netloc : netloc.substr(at + 1);
}

// The host and the port text of a network location; the port is absent when none is written.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view netloc) {
  const std::string_view rest = host_and_port(netloc);
  if (const std::size_t open = rest.find('['); open != std::string_view::npos) {
    const std::string_view bracketed = rest.substr(open + 1);
    const std::size_t close = bracketed.find(']');
    if (close == std::string_view::npos) return {bracketed, {}};
    const std::string_view after = bracketed.substr(close + 1);
    const std::size_t colon = after.find(':');
    return {bracketed.substr(0, close),
            colon == std::string_view::npos ? std::string_view() : after.substr(colon + 1)};
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, colon), rest.substr(colon + 1)};
}

}  // namespace

std::optional<std::string> UrlParts::hostname() const {
  const std::string_view host = split_host_port(netloc).first;
  if (host.empty()) return std::nullopt;
  // An IPv6 zone names an interface and keeps its case.
  const std::size_t zone = std::min(host.find('%'), host.size());
  return korvel::host::unicode::ascii_lower(host.substr(0, zone)) + std::string(host.substr(zone));
}

std::optional<int> UrlParts::port() const {
  const std::string_view text = split_host_port(netloc).second;
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 65535) {
      throw ValueError(fmt::format("the port of {} is not a number from 0 to 65535",
                                   url_for_display(unparse_url(*this))));
    }
    value = value * 10 + (c - '0');
  }
  if (value > 65535) {
    throw ValueError(fmt::format("the port of {} is not a number from 0 to 65535",
                                 url_for_display(unparse_url(*this))));
  }
  return value;
}

UrlHead view_url_head(std::string_view url) noexcept {
  UrlHead head;
  if (const std::size_t colon = url.find(':'); colon != std::string_view::npos) {
    const std::string_view scheme = url.substr(0, colon);
    if (is_scheme(scheme)) {
      head.scheme = scheme;
      url.remove_prefix(colon + 1);
    }
  }
  if (url.starts_with("//")) {
    url.remove_prefix(2);
    // A plain scan: find_first_of searches the set once per character.
    const auto stop = std::find_if(url.begin(), url.end(),
                                   [](char c) { return c == '/' || c == '?' || c == '#'; });
    head.netloc = url.substr(0, static_cast<std::size_t>(stop - url.begin()));
    head.has_netloc = true;
    url.remove_prefix(head.netloc.size());
  }
  head.rest = url;
  return head;
}

std::string_view host_of_netloc(std::string_view netloc) noexcept {
  return split_host_port(netloc).first;
}

UrlParts parse_url(std::string_view url) {
  const UrlHead head = view_url_head(url);
  UrlParts parts;
  parts.scheme = korvel::host::unicode::ascii_lower(head.scheme);
  if (head.has_netloc) {
    parts.netloc = std::string(head.netloc);
    const bool open = head.netloc.find('[') != std::string_view::npos;
    const bool close = head.netloc.find(']') != std::string_view::npos;
    if (open != close) {
      throw ValueError(fmt::format("invalid IPv6 address in {}", url_for_display(url)));
    }
  }
  url = head.rest;
  if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  const std::size_t last_slash = url.rfind('/');
  const std::size_t semicolon =
      url.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) {
    parts.params = std::string(url.substr(semicolon + 1));
    url = url.substr(0, semicolon);
  }
  parts.path = std::string(url);
  return parts;
}

std::string unparse_url(const UrlParts& parts) {
  std::string rest = parts.path;
  if (!parts.params.empty()) rest += ";" + parts.params;
  if (!parts.netloc.empty()) {
    if (!rest.empty() && !rest.starts_with('/')) rest.insert(0, "/");
    rest.insert(0, "//" + parts.netloc);
  }
  std::string out = parts.scheme.empty() ? rest : parts.scheme + ":" + rest;
  if (!parts.query.empty()) out += "?" + parts.query;
  if (!parts.fragment.empty()) out += "#" + parts.fragment;
  return out;
}

}  // namespace korvel::infrastructure::http
